#pragma once

#include "core/CameraBackgroundPreset.h"

#include <QString>

#include <optional>
#include <variant>

namespace orvel {

// The user's choice of camera background, as the settings store keeps it. A custom image is a
// file name inside the virtual-backgrounds folder, never a path.
class CameraBackgroundSelection {
public:
    struct None {
        bool operator==(const None&) const = default;
    };
    struct BrandGradient {
        bool operator==(const BrandGradient&) const = default;
    };
    struct Preset {
        CameraBackgroundPreset preset;
        bool operator==(const Preset&) const = default;
    };
    struct CustomImage {
        QString filename;
        bool operator==(const CustomImage&) const = default;
    };
    using Value = std::variant<Preset, CustomImage, None, BrandGradient>;

    CameraBackgroundSelection()
        : m_value(std::in_place_type<None>)
    { }

    static CameraBackgroundSelection none() { return CameraBackgroundSelection(None {}); }
    static CameraBackgroundSelection brandGradient() { return CameraBackgroundSelection(BrandGradient {}); }
    static CameraBackgroundSelection preset(CameraBackgroundPreset p)
    {
        return CameraBackgroundSelection(Preset { p });
    }
    static CameraBackgroundSelection customImage(QString filename)
    {
        return CameraBackgroundSelection(CustomImage { std::move(filename) });
    }

    const Value& value() const { return m_value; }
    template <typename T> const T* as() const { return std::get_if<T>(&m_value); }
    bool isNone() const { return std::holds_alternative<None>(m_value); }

    // "none", "brand", "preset:<raw value>" or "image:<file name>".
    QString storageString() const;
    // Never fails: absent or unrecognised texts give none. Exact and case-sensitive, not trimmed.
    static CameraBackgroundSelection fromStorageString(const std::optional<QString>& text);

    bool operator==(const CameraBackgroundSelection&) const = default;

private:
    template <typename Case>
    explicit CameraBackgroundSelection(Case c)
        : m_value(std::in_place_type<Case>, std::move(c))
    { }
    Value m_value;
};

// A brand colour text: trimmed, one optional leading "#", exactly six hexadecimal digits in
// either case; gives 0xRRGGBB, or none for an absent text or any other form.
std::optional<uint32_t> parseHexColor(const std::optional<QString>& text);

} // namespace orvel
