#pragma once

#include "platform/PoolTask.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>

namespace orvel {

// The marker a recording leaves while it runs ("recording-in-progress.json" in the application
// support folder) and the launch recovery that repairs a recording the process did not finish
// (its composite made again from the feeds: CompositeRebuild).
// Namespace-like: static operations only.
class RecordingInterruptionMarker {
public:
    static constexpr const char* fileName = "recording-in-progress.json";

    struct Marker {
        std::optional<QString> compositePath;
        int32_t pid = 0;
        // The recording's layout facts so far, as its event log holds them (see RecordedBubble):
        // a composite made again from the feeds draws the camera bubble where the recording had
        // it, also when the event log never reached the disk.
        std::optional<nlohmann::json> layout;
        friend bool operator==(const Marker&, const Marker&) = default;
    };

    struct Probe {
        double duration = 0;            // seconds
        std::optional<QSize> naturalSize;  // of the first video track
    };

    // The marker's bytes: {"compositePath":"...","pid":n}, compact, slashes escaped; the path key
    // is left out when there is no composite, and a "layout" object follows when there is one.
    static QByteArray encode(const Marker& marker);
    // Keys in any order; "compositePath" may be missing or null; "pid" is required.
    static std::optional<Marker> decode(const QByteArray& bytes);

    // Writes the marker atomically to folder/recording-in-progress.json. Errors are swallowed
    // (no marker); the result says whether it was written.
    static bool write(const std::optional<QString>& compositePath, const QString& folder,
                      const std::optional<nlohmann::json>& layout = std::nullopt);
    static void clear(const QString& folder);

    // At launch: takes a marker left in folder (moving it to "recording-in-repair-<n>.json", so a
    // recording started meanwhile cannot replace it) and repairs, on a worker thread (see
    // recoveryTask), the recording it names and those of markers earlier launches left taken but
    // unrepaired; each taken marker goes once its repair has written its results. The composite path is outside input: it is honoured only when it
    // names a recording file directly inside one of recordingsFolders. Does nothing unless this
    // process holds the single-instance lock, so a second instance never takes a live
    // recording's marker.
    static void recoverIfNeeded(const QString& folder, const QStringList& recordingsFolders);
    // Same, with the application support folder and the storage manager's folders.
    static void recoverIfNeeded();

    // The running or finished launch recovery, if one was started.
    static std::optional<PoolTask<void>> recoveryTask();
    // Blocks until the launch recovery (if any) has finished.
    static void waitForRecovery();

    // Any thread.
    static std::optional<Probe> probeComposite(const QString& path);
    static bool compositeLoads(const QString& path);
    // Writes the minimal event log beside a loadable composite that has none; true only when a
    // sidecar was actually written.
    // Also finishes the feeds beside it (see recoverFeeds). A composite that holds no media, or
    // less than its feeds (see CompositeRebuild::ifFeedsHoldMore), is made again from them; one
    // without media is removed with its companions only when none of them holds any either.
    // markedLayout: the marker's layout facts, for a recording whose event log does not hold them.
    static bool recoverComposite(const QString& compositePath,
                                 const std::optional<nlohmann::json>& markedLayout = std::nullopt);
    // Copies each feed the recording left fragmented ("<feed>.partial") into its final form and
    // removes the fragmented file; one from which no packet can be read is removed.
    static void recoverFeeds(const QString& compositePath);
    // Whether the marker's path may be repaired (a recording's name, directly in a recordings folder).
    static bool isAcceptableCompositePath(const QString& path, const QStringList& recordingsFolders);
};

} // namespace orvel
