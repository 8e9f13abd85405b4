#pragma once

#include <QString>

namespace orvel {

// One choosable microphone: a PulseAudio source by name, or the entry that stands for whatever
// source the server uses by default.
struct AudioInputDevice {
    static constexpr const char* systemDefaultID = "system-default";

    QString id;
    QString name;
    bool isDefault = false;

    static AudioInputDevice systemDefault() { return {QString::fromLatin1(systemDefaultID), QStringLiteral("System Default"), true}; }
    bool operator==(const AudioInputDevice&) const = default;
};

} // namespace orvel
