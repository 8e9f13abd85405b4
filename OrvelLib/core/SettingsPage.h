#pragma once

#include "core/RawValueEnum.h"

namespace orvel {

// The pages of the settings window, in sidebar order. Two case names differ from their labels:
// recording is "Camera" and cameraAndAppearance is "Effects".
enum class SettingsPage { general, preferences, recording, cameraAndAppearance, sharing, keyboardShortcuts, storage, tavimo };

template <> struct RawValues<SettingsPage> {
    static constexpr std::array table {
        RawValue<SettingsPage> { SettingsPage::general, "general" },
        RawValue<SettingsPage> { SettingsPage::preferences, "preferences" },
        RawValue<SettingsPage> { SettingsPage::recording, "recording" },
        RawValue<SettingsPage> { SettingsPage::cameraAndAppearance, "cameraAndAppearance" },
        RawValue<SettingsPage> { SettingsPage::sharing, "sharing" },
        RawValue<SettingsPage> { SettingsPage::keyboardShortcuts, "keyboardShortcuts" },
        RawValue<SettingsPage> { SettingsPage::storage, "storage" },
        RawValue<SettingsPage> { SettingsPage::tavimo, "tavimo" },
    };
};

} // namespace orvel
