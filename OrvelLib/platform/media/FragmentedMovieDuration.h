#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace orvel {

// A fragmented MP4 is written with an empty movie header: its length is known only to a reader
// that walks every fragment, and players that trust the header show a short or zero duration and
// cannot seek past what they read first. A writer leaves room after the movie header (a 'free'
// box); stamp() later writes the length of the fragments on disk into the header in place (movie,
// track and media durations and a movie-extends header), the free box shrinking by as much. The
// file stays fragmented: the fragments are not touched, and a reader that ignores the header still
// finds every one. Namespace-like: static operations only.
class FragmentedMovieDuration {
public:
    // The room a writer leaves: enough for the grown headers of a few dozen tracks.
    static constexpr size_t reservedRoom = 512;
    // A 'free' box of size bytes (at least 8), its content zero.
    static std::vector<uint8_t> freeBox(size_t size);

    enum class Result {
        Stamped,
        NoMedia,        // no whole sample on disk: nothing to say, the file is left as it is
        NotFragmented,  // no movie header with movie extends at the front
        NoRoom,         // no free box after the movie header, or too small a one
        Failed,         // could not be read or written (error says why)
    };
    // Durations are those of the samples whose bytes are all in the file: a file cut short by a
    // crash gets the length of what it holds. Stamping again (a longer file) updates the header.
    static Result stamp(int fd, QString* error = nullptr);
    // Opens path for writing, stamps it and syncs it to disk.
    static Result stamp(const QString& path, QString* error = nullptr);
};

} // namespace orvel
