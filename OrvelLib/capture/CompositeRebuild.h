#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace orvel {

// The composite of a recording the process did not finish, made again from the feeds written
// beside it (screen.mp4, screen-alpha.mov, camera.mp4, mic.m4a, system.m4a) once the launch
// repair has finished them (RecordingInterruptionMarker): its encoder is the busiest and gives
// way last, so after a kill the feeds often hold more of the recording than it does. Every step
// logs to the production log under "Recovery". Namespace-like: static operations only; any
// thread.
class CompositeRebuild {
public:
    // What a composite held that the file made in its place must hold as well: its picture as far
    // (the screen's, when the recording had the screen on, else the camera's) and its sound as far
    // from every source it mixed (each sound feed the recording wrote, mic.m4a and system.m4a).
    // Its camera bubble is drawn again from the camera feed where the recording's layouts (its
    // event log's, else those the marker kept) had it.
    struct Held {
        double picture = 0;  // seconds its picture reaches; 0 without one
        double sound = 0;    // the same for its sound
        bool screenRecorded = true;
        QStringList soundFeeds;
    };

    enum class Result { rebuilt, noMedia, failed };

    // A new composite from its finished feeds: the screen's picture (from the screen feed, or the
    // alpha feed coded again when that holds more), the camera's where it holds more by over a
    // second or alone; every sound feed's sound, mixed when there are two. With mustHold, the
    // picture is the one the composite showed and each feed it needs must reach as far as it
    // did. It replaces the composite only once it decodes to the end of the feeds it was made
    // from and holds what it must. noMedia when no feed holds any; failed when one could not be
    // made, or would hold less (every file is kept, and the production log says why). reason says
    // what was wrong with the composite, for that log. markedLayout: the layouts the marker kept,
    // for a recording whose event log does not hold them.
    static Result fromFeeds(const QString& compositePath, const QString& reason,
                            const std::optional<Held>& mustHold = std::nullopt,
                            const std::optional<nlohmann::json>& markedLayout = std::nullopt);

    // For a composite that holds media: made again from the feeds when one holds over a second
    // more than it, or when it holds no more than its first second and a feed holds more of its
    // picture or of its sound (then only into a file that holds all it held); else kept, with a
    // line saying why when a feed holds more. recorded: which feeds the recording wrote (its
    // picture and sound ends are filled in here).
    static void ifFeedsHoldMore(const QString& compositePath, Held recorded,
                                  const std::optional<nlohmann::json>& markedLayout = std::nullopt);

    // Whether a packet can be read from the file. An empty file, or one with its headers only (a
    // recording killed before its first fragment), holds none; one that cannot be read is kept.
    static bool holdsMedia(const QString& path);
};

} // namespace orvel
