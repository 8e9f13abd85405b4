#pragma once

#include <QString>

#include <optional>

namespace orvel {

// "<stem>.media.json": {"hashedId": …}, the hosted media made from the recording.
class RemoteMediaStore {
public:
    static QString path(const QString& recordingURL);
    static void save(const QString& hashedId, const QString& recordingURL);
    // Absent when missing, foreign, or the id is not a plain identifier.
    static std::optional<QString> load(const QString& recordingURL);
};

} // namespace orvel
