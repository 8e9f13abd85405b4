#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace orvel {

// Turns a fragmented MP4/MOV/M4A file, whole or cut short by a crash, into a plain one: each
// track's packets up to its first damaged one are copied (no re-encoding) into destination, whose
// movie header goes to the front when moovFirst; a track cut short does not end the others, whose
// whole packets on disk are all kept. Audio that the writer put at zero with its encoder's
// priming samples is moved back behind an edit list, as a whole file written directly has it.
// Namespace-like: static operations only.
class FragmentedFileFinisher {
public:
    enum class Result { Finished, NoMedia, Failed };

    // The muxer follows destination's extension: ".mov" QuickTime, ".m4a" iTunes audio, else MP4.
    // NoMedia: the source holds no packet (nothing is written); Failed: error says why.
    // lastLastsToTrackEnd: the source is whole (its writer finished it), so each video track's
    // last sample lasts to the end its fragments state (a feed's last picture stretched to the
    // stop); otherwise a last sample lasts one frame (what a cut-short file's last fragment
    // states past it may never have reached the disk).
    static Result finish(const QString& source, const QString& destination, bool moovFirst, QString* error = nullptr,
                         bool lastLastsToTrackEnd = false);

    // The seconds of media finish would keep of the source: from its first packet to the end of
    // its last whole one, over every track. A file cut inside a fragment declares the samples of
    // that fragment in its index, which its length counts but finish cannot copy. None when the
    // file does not open or holds no whole packet.
    static std::optional<double> keptSeconds(const QString& source);

    // One track to take whole from a finished file: its first video or its first audio track.
    struct Track {
        QString source;
        bool video = false;
    };
    // Copies the tracks (no re-encoding) into one MP4 at destination, its movie header in front,
    // each on its own times. A source without such a track is passed over; NoMedia when none
    // gives a packet (nothing is written).
    static Result combine(const std::vector<Track>& tracks, const QString& destination, QString* error = nullptr);

    // For a picture no MP4 carries as it is (the alpha feed's QuickTime Animation): the first
    // video track decoded and coded again as H.264 into an MP4 at destination, its movie header in
    // front, each frame at its own time. The feeds hold premultiplied pixels, so where the picture
    // is transparent it is black. Like finish, the track's first packet that cannot be read or
    // decoded ends it; NoMedia when no frame comes out (nothing is written).
    //
    // drawOver, when given, draws on each frame before it is coded again: the frame as a
    // premultiplied ARGB32 picture and its presentation time in seconds. With a canvas size as
    // well, the picture is coded at that size, and drawOver draws each frame whole on a canvas of
    // it (black when given; the source's frame gives only its time).
    using DrawOver = std::function<void(QImage& frame, double seconds)>;
    static Result reencodePicture(const QString& source, const QString& destination, QString* error = nullptr,
                                  const DrawOver& drawOver = {}, QSize canvas = {});
};

} // namespace orvel
