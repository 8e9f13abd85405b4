#pragma once

#include <QString>

#include <optional>

namespace orvel {

// "<stem>.name.json": {"name": …}, the name the user gave the recording.
class RecordingNameStore {
public:
    static QString path(const QString& recordingURL);
    static void save(const QString& name, const QString& recordingURL);
    static std::optional<QString> load(const QString& recordingURL);
};

} // namespace orvel
