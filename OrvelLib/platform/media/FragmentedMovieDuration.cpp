/*
 * Puts the length of a fragmented movie into its header in place, so that the media behind it
 * keeps its offsets. stamp finds the movie box near the front and the free box right after it,
 * then walks the later fragments and adds up, track by track, the samples whose bytes lie inside
 * the file. From those ends it builds a new movie box with 64-bit durations and writes it over the
 * old one, taking the extra bytes from the free box. Nothing is written before the checks pass.
 * The overload that takes a path opens the file, runs the other one and syncs.
 */
#include "platform/media/FragmentedMovieDuration.h"

#include "platform/FileSync.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvel {

namespace {

using Bytes = std::vector<uint8_t>;

// Header boxes are small; a larger one is a damaged file, not something to allocate for.
constexpr uint64_t maxHeaderBox = 64ull << 20;

// The casts come before the shifts because a byte is promoted to a signed int, where a top byte of
// 0x80 or more shifted by 24 would not fit.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }
void put32(Bytes& b, uint32_t v)
{
    // Highest byte first, as boxes store numbers: 0x00000108 goes out as 00 00 01 08.
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}
void put64(Bytes& b, uint64_t v)
{
    put32(b, uint32_t(v >> 32));
    put32(b, uint32_t(v));
}
// Overwrites four bytes that must already exist at that place; it serves sizes known only after
// the rest of a box has been built.
void set32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

bool isType(const uint8_t* p, const char* type) { return std::memcmp(p, type, 4) == 0; }

// One box inside a buffer: its type, where its content starts and where it ends.
struct Box {
    // Points into the buffer that was parsed, so a Box is valid only while that buffer lives and
    // is not resized.
    const uint8_t* type = nullptr;
    size_t start = 0;    // the box's first byte
    size_t content = 0;  // after the header
    size_t end = 0;
};

// The boxes of buf[from, to); nothing past a malformed one.
std::vector<Box> children(const Bytes& buf, size_t from, size_t to)
{
    std::vector<Box> boxes;
    size_t at = from;
    // Testing to >= 8 first keeps to - 8 from wrapping below zero on a short range. Fewer than
    // eight bytes left over cannot hold a header and are ignored.
    while (to >= 8 && at <= to - 8) {
        uint64_t size = be32(&buf[at]);
        size_t header = 8;
        // A size of 1 means that the real size is the 64-bit number after the type, which makes
        // the header 16 bytes; a size of 0 means that the box runs to the end of the range.
        if (size == 1) {
            if (to - at < 16)
                break;
            size = be64(&buf[at + 8]);
            header = 16;
        } else if (size == 0) {
            size = to - at;
        }
        // A size below the header's own would keep the walk from moving past the header, and one
        // beyond the range would send later reads outside the buffer.
        if (size < header || size > to - at)
            break;
        boxes.push_back(Box{&buf[at + 4], at, at + header, at + size_t(size)});
        at += size_t(size);
    }
    return boxes;
}

// Gives the first box of that type, or null. The pointer is into the vector passed in, so callers
// keep that vector in a variable; some later compare addresses to recognise the same box.
const Box* find(const std::vector<Box>& boxes, const char* type)
{
    for (const Box& b : boxes)
        if (isType(b.type, type))
            return &b;
    return nullptr;
}

// Fills the whole buffer or fails: a short read goes on where it stopped, and reaching the end of
// the file counts as failure. pread leaves the descriptor's own position alone, so the caller's
// reading or writing place does not change.
bool readAt(int fd, uint64_t offset, uint8_t* to, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, to, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        to += n;
        offset += uint64_t(n);
        size -= size_t(n);
    }
    return true;
}

// The counterpart of readAt: repeats until all bytes are out, again without moving the
// descriptor's position. On failure a first part may already be in the file.
bool writeAt(int fd, uint64_t offset, const uint8_t* from, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, from, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        from += n;
        offset += uint64_t(n);
        size -= size_t(n);
    }
    return true;
}

// A top-level box of the file: type, offset, header and whole size (to the file's end for size 0).
struct TopBox {
    char type[4];
    uint64_t offset = 0;
    uint64_t header = 0;
    uint64_t size = 0;
};

// Reads only the header. The size it returns may reach past the end of the file, as with a box cut
// short, so callers that need the whole box compare offset + size with fileSize themselves.
std::optional<TopBox> topBoxAt(int fd, uint64_t offset, uint64_t fileSize)
{
    if (fileSize < 8 || offset > fileSize - 8)
        return std::nullopt;
    uint8_t h[16];
    if (!readAt(fd, offset, h, 8))
        return std::nullopt;
    TopBox box;
    std::memcpy(box.type, h + 4, 4);
    box.offset = offset;
    box.header = 8;
    box.size = be32(h);
    if (box.size == 1) {
        if (fileSize - offset < 16 || !readAt(fd, offset + 8, h + 8, 8))
            return std::nullopt;
        box.size = be64(h + 8);
        box.header = 16;
    } else if (box.size == 0) {
        box.size = fileSize - offset;
    }
    if (box.size < box.header)
        return std::nullopt;
    return box;
}

// What a sample lasts and weighs when neither its run nor its fragment says so. A track without
// such an entry gets zeros.
struct TrackDefaults {
    uint32_t duration = 0;
    uint32_t size = 0;
};

// Adds to `ends` (track id → end of its last whole sample, in the track's media time) what one
// movie fragment holds of samples whose bytes all lie before fileSize.
void scanFragment(const Bytes& moof, uint64_t moofOffset, uint64_t fileSize, const std::map<uint32_t, TrackDefaults>& trex,
                  std::map<uint32_t, uint64_t>& ends)
{
    // Moves along with each track fragment read, for a later one that gives no base of its own.
    uint64_t previousDataEnd = moofOffset;
    bool firstTraf = true;
    // Starts at 8 to step over the moof's own header; sampleEnds passes only boxes with a header
    // of that length.
    for (const Box& traf : children(moof, 8, moof.size())) {
        if (!isType(traf.type, "traf"))
            continue;
        const std::vector<Box> parts = children(moof, traf.content, traf.end);
        const Box* tfhd = find(parts, "tfhd");
        if (!tfhd || tfhd->end - tfhd->content < 8)
            continue;
        const uint8_t* h = &moof[tfhd->content];
        const uint32_t flags = be32(h) & 0xFFFFFF;
        const uint32_t track = be32(h + 4);
        size_t at = 8;
        const size_t tfhdSize = tfhd->end - tfhd->content;
        // Reads the next optional field if its flag is set and it fits, and only then moves on.
        // The fields are stored without gaps in a fixed order, so the calls below must keep that
        // order.
        auto field32 = [&](uint32_t present, uint32_t fallback) {
            if (!(flags & present) || at + 4 > tfhdSize)
                return fallback;
            const uint32_t v = be32(h + at);
            at += 4;
            return v;
        };
        std::optional<uint64_t> baseOffset;
        if ((flags & 0x1) && at + 8 <= tfhdSize) {
            baseOffset = be64(h + at);
            at += 8;
        }
        // The value is not needed, but the call moves past it; without it the default duration
        // would be read from the wrong place.
        field32(0x2, 0);  // sample description index
        const auto defaults = trex.count(track) ? trex.at(track) : TrackDefaults{};
        const uint32_t defaultDuration = field32(0x8, defaults.duration);
        const uint32_t defaultSize = field32(0x10, defaults.size);
        // Where the fragment's sample data is counted from: an explicit base, else the fragment's
        // own start (always with default-base-is-moof, otherwise for its first track only), else
        // where the track before it ended.
        const uint64_t base = baseOffset ? *baseOffset : (flags & 0x20000) || firstTraf ? moofOffset : previousDataEnd;
        uint64_t dataAt = base;
        firstTraf = false;

        // Without a decode time of its own, the fragment goes on where the track's earlier ones
        // ended. With one, that time wins, so gaps between fragments count towards the length.
        uint64_t time = ends.count(track) ? ends[track] : 0;
        if (const Box* tfdt = find(parts, "tfdt"); tfdt && tfdt->end - tfdt->content >= 8) {
            const uint8_t* t = &moof[tfdt->content];
            if (t[0] == 1 && tfdt->end - tfdt->content >= 12)
                time = be64(t + 4);
            else
                time = be32(t + 4);
        }
        // Becomes false at the first sample that is not wholly there; the track's later runs in
        // this fragment are then skipped, since its media no longer reaches them without a hole.
        bool whole = true;
        bool any = false;
        uint64_t end = time;
        for (const Box& trun : parts) {
            if (!isType(trun.type, "trun") || !whole)
                continue;
            const uint8_t* r = &moof[trun.content];
            const size_t runSize = trun.end - trun.content;
            if (runSize < 8)
                break;
            const uint32_t runFlags = be32(r) & 0xFFFFFF;
            const uint32_t count = be32(r + 4);
            size_t p = 8;
            if (runFlags & 0x1) {
                if (p + 4 > runSize)
                    break;
                // The offset is signed and counted from base, not from the run before: base 5000
                // and offset 108 give 5108. A run without one carries on at dataAt, right after
                // the previous run's samples.
                dataAt = base + uint64_t(int64_t(int32_t(be32(r + p))));
                p += 4;
            }
            // Steps over the flags of the first sample, which play no part in the length but stand
            // before the sample table.
            if (runFlags & 0x4)
                p += 4;
            // Each of the four flags adds one 32-bit field per sample: duration, size, flags and
            // composition offset. With 0x300 set an entry takes 8 bytes, the duration first and
            // the size 4 bytes on.
            const size_t perSample = 4u * (((runFlags & 0x100) != 0) + ((runFlags & 0x200) != 0)
                                           + ((runFlags & 0x400) != 0) + ((runFlags & 0x800) != 0));
            for (uint32_t i = 0; i < count; ++i) {
                if (p + perSample > runSize) {
                    whole = false;
                    break;
                }
                uint32_t duration = defaultDuration, size = defaultSize;
                size_t q = p;
                if (runFlags & 0x100) {
                    duration = be32(r + q);
                    q += 4;
                }
                if (runFlags & 0x200)
                    size = be32(r + q);
                // Advances by the full entry, so the two fields not read here are passed over as
                // well.
                p += perSample;
                // With dataAt 1000, size 300 and a file of 1200 bytes, the sample would end at
                // 1300, so it is left out and the track's end stays at the sample before it.
                if (dataAt + size > fileSize) {
                    whole = false;
                    break;
                }
                dataAt += size;
                // Starting at 90000, three whole samples of 3000 each bring the end to 99000.
                time += duration;
                end = time;
                any = true;
            }
        }
        previousDataEnd = dataAt;
        // A fragment without one whole sample leaves no entry, so its start time alone cannot
        // lengthen the track. The maximum keeps an earlier, later-reaching end when a fragment
        // starts further back.
        if (any)
            ends[track] = std::max(ends.count(track) ? ends[track] : 0, end);
    }
}

// Rewrites a full box's header at version 1 with duration set: the 32-bit creation and
// modification times (and for tkhd the track id and reserved word) widened as the format asks.
// layout: the 32-bit fields between modification time and duration that stay as they are
// (timescale for mvhd and mdhd; track id and reserved for tkhd).
Bytes versionOne(const Bytes& buf, const Box& box, size_t keptBetween, uint64_t duration)
{
    const uint8_t* c = &buf[box.content];
    const size_t size = box.end - box.content;
    const bool v1 = c[0] == 1;
    const size_t timeSize = v1 ? 8 : 4;
    // For a version-0 tkhd this is 4 + 8 + 8 = 20, the place of its duration; for mvhd and mdhd,
    // which keep 4 bytes between, it is 16.
    const size_t before = 4 + 2 * timeSize + keptBetween;  // version/flags, times, kept fields
    // A header too short to hold its duration is passed on as it was.
    if (size < before + timeSize)
        return Bytes(buf.begin() + long(box.start), buf.begin() + long(box.end));
    Bytes out;
    // Holds the place of the size, which is set once the box is complete.
    put32(out, 0);
    out.insert(out.end(), box.type, box.type + 4);
    out.push_back(1);
    // The three flag bytes are kept; in a track header they say, among other things, whether the
    // track is enabled.
    out.insert(out.end(), c + 1, c + 4);
    // A version-0 header grows by 12 bytes here and in the duration below, 4 for each of three
    // fields. One already at version 1 keeps its size, so stamping again needs no more room for
    // it.
    for (int i = 0; i < 2; ++i)
        put64(out, v1 ? be64(c + 4 + 8 * i) : be32(c + 4 + 4 * i));
    out.insert(out.end(), c + 4 + 2 * timeSize, c + before);
    put64(out, duration);
    out.insert(out.end(), c + before + timeSize, c + size);
    set32(out, 0, uint32_t(out.size()));
    return out;
}

// Takes only the type from box and works the size out anew, since the rewritten children may be
// longer than the old ones.
Bytes containerWith(const Box& box, const Bytes& content)
{
    Bytes out;
    put32(out, uint32_t(8 + content.size()));
    out.insert(out.end(), box.type, box.type + 4);
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }
void appendBox(Bytes& to, const Bytes& buf, const Box& box) { to.insert(to.end(), buf.begin() + long(box.start), buf.begin() + long(box.end)); }

uint64_t rescaled(uint64_t value, uint32_t from, uint32_t to)
{
    // A track with no time scale gives no length instead of a division by zero. As an example,
    // 100100 at 30000 is 3336.67 at 1000 and becomes 3337.
    if (from == 0)
        return 0;
    // value · to / from, rounded to nearest, without overflow for any realistic length.
    const __uint128_t v = __uint128_t(value) * to + from / 2;
    return uint64_t(v / from);
}

FragmentedMovieDuration::Result failWith(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return FragmentedMovieDuration::Result::Failed;
}

// The track id in a track header; 0 for one too short to hold it.
uint32_t trackId(const Bytes& moov, const Box* tkhd)
{
    if (!tkhd || tkhd->end - tkhd->content < 32)
        return 0;
    // Version 1 has two 64-bit times after its 4 bytes of version and flags, which puts the id at
    // 20; version 0 has 32-bit ones, which puts it at 12.
    const uint8_t* t = &moov[tkhd->content];
    return t[0] == 1 ? be32(t + 20) : be32(t + 12);
}

// The movie header among the first top-level boxes, before any fragment.
std::optional<TopBox> findMovieBox(int fd, uint64_t fileSize)
{
    uint64_t at = 0;
    // Looks at no more than four boxes and stops at the first media or fragment, so a file with
    // its movie header at the end is not searched through.
    for (int i = 0; i < 4; ++i) {
        const auto box = topBoxAt(fd, at, fileSize);
        if (!box)
            break;
        if (std::memcmp(box->type, "moov", 4) == 0)
            return box;
        if (std::memcmp(box->type, "moof", 4) == 0 || std::memcmp(box->type, "mdat", 4) == 0)
            break;
        at = box->offset + box->size;
    }
    return std::nullopt;
}

// Track id → media time scale.
std::map<uint32_t, uint32_t> mediaScales(const Bytes& moov, const std::vector<Box>& top)
{
    // Tracks with a missing or short header get no entry, and stamp then leaves them out of the
    // movie's length.
    std::map<uint32_t, uint32_t> scales;
    for (const Box& trak : top) {
        if (!isType(trak.type, "trak"))
            continue;
        const std::vector<Box> parts = children(moov, trak.content, trak.end);
        const Box* tkhd = find(parts, "tkhd");
        const Box* mdia = find(parts, "mdia");
        if (!tkhd || !mdia || tkhd->end - tkhd->content < 32)
            continue;
        const uint32_t id = trackId(moov, tkhd);
        const std::vector<Box> media = children(moov, mdia->content, mdia->end);
        if (const Box* mdhd = find(media, "mdhd"); mdhd && mdhd->end - mdhd->content >= 24) {
            const uint8_t* m = &moov[mdhd->content];
            // The scale stands behind the two times, as the id does in a track header, hence the
            // same two offsets.
            scales[id] = m[0] == 1 ? be32(m + 20) : be32(m + 12);
        }
    }
    return scales;
}

std::map<uint32_t, TrackDefaults> trackDefaults(const Bytes& moov, const Box& mvex)
{
    std::map<uint32_t, TrackDefaults> trex;
    for (const Box& b : children(moov, mvex.content, mvex.end)) {
        if (isType(b.type, "trex") && b.end - b.content >= 24) {
            const uint8_t* t = &moov[b.content];
            // Skips the version and flags, then takes the track id at 4, the duration at 12 and
            // the size at 16; the sample description index at 8 is not used.
            trex[be32(t + 4)] = TrackDefaults{be32(t + 12), be32(t + 16)};
        }
    }
    return trex;
}

// How far each track's whole samples reach, over the fragments from `at` on; false when a
// fragment cannot be read.
bool sampleEnds(int fd, uint64_t at, uint64_t fileSize, const std::map<uint32_t, TrackDefaults>& trex,
                std::map<uint32_t, uint64_t>& ends)
{
    while (at < fileSize) {
        const auto box = topBoxAt(fd, at, fileSize);
        // A box running past the end of the file ends the walk without an error. If it is the
        // media of the last fragment, that fragment was scanned just before, and its samples that
        // are on disk have been counted.
        if (!box || box->offset + box->size > fileSize)
            break;
        if (std::memcmp(box->type, "moof", 4) == 0) {
            // Ends the walk as well, keeping what was found so far: scanFragment expects an 8-byte
            // header, and the limit bounds the memory taken below.
            if (box->header != 8 || box->size > maxHeaderBox)
                break;
            Bytes moof(size_t(box->size));
            if (!readAt(fd, box->offset, moof.data(), moof.size()))
                return false;
            scanFragment(moof, box->offset, fileSize, trex, ends);
        }
        at = box->offset + box->size;
    }
    return true;
}

// A track box with its durations in version-1 headers.
Bytes rewrittenTrack(const Bytes& moov, const Box& trak, uint64_t mediaEnd, uint64_t trackDuration)
{
    // mediaEnd is in the track's own time scale and trackDuration in the movie's: 99000 at 90000
    // per second goes with 1100 at 1000 per second. Boxes other than the track and media headers
    // are copied byte for byte.
    const std::vector<Box> parts = children(moov, trak.content, trak.end);
    const Box* tkhd = find(parts, "tkhd");
    Bytes out;
    for (const Box& p : parts) {
        if (&p == tkhd) {
            append(out, versionOne(moov, p, 8, trackDuration));
        } else if (isType(p.type, "mdia")) {
            Bytes mdia;
            for (const Box& m : children(moov, p.content, p.end)) {
                if (isType(m.type, "mdhd"))
                    append(mdia, versionOne(moov, m, 4, mediaEnd));
                else
                    appendBox(mdia, moov, m);
            }
            append(out, containerWith(p, mdia));
        } else {
            appendBox(out, moov, p);
        }
    }
    return containerWith(trak, out);
}

// The movie extends with a movie-extends header first.
Bytes rewrittenExtends(const Bytes& moov, const Box& mvex, uint64_t movieDuration)
{
    Bytes extends;
    // 20 bytes: 8 of box header, 4 of version and flags, and 8 of duration.
    put32(extends, 20);
    extends.insert(extends.end(), {'m', 'e', 'h', 'd', 1, 0, 0, 0});
    put64(extends, movieDuration);
    for (const Box& e : children(moov, mvex.content, mvex.end))
        if (!isType(e.type, "mehd"))
            appendBox(extends, moov, e);
    return containerWith(mvex, extends);
}

// The new movie header: durations in version-1 headers (64-bit, so no length overflows), a
// movie-extends header first in the movie extends.
Bytes rewrittenMovie(const Bytes& moov, const std::vector<Box>& top, const Box* mvhd, const Box* mvex,
                     uint64_t movieDuration, const std::map<uint32_t, uint64_t>& ends,
                     const std::map<uint32_t, uint64_t>& trackDurations)
{
    // A track that no fragment gave a whole sample gets a duration of 0.
    auto at = [](const std::map<uint32_t, uint64_t>& m, uint32_t id) {
        const auto it = m.find(id);
        return it == m.end() ? uint64_t(0) : it->second;
    };
    Bytes content;
    for (const Box& b : top) {
        // Compares addresses, so only the box that find returned is rewritten; a second one of the
        // same type would be copied as it is.
        if (&b == mvhd) {
            append(content, versionOne(moov, b, 4, movieDuration));
        } else if (isType(b.type, "trak")) {
            const std::vector<Box> parts = children(moov, b.content, b.end);
            const uint32_t id = trackId(moov, find(parts, "tkhd"));
            append(content, rewrittenTrack(moov, b, at(ends, id), at(trackDurations, id)));
        } else if (&b == mvex) {
            append(content, rewrittenExtends(moov, b, movieDuration));
        } else {
            appendBox(content, moov, b);
        }
    }
    Bytes header;
    put32(header, uint32_t(8 + content.size()));
    header.insert(header.end(), {'m', 'o', 'o', 'v'});
    append(header, content);
    return header;
}

} // namespace

// The size includes the 8-byte header, so a smaller request still gives 8 bytes. Such a box
// directly behind the movie header is the room that stamp needs.
std::vector<uint8_t> FragmentedMovieDuration::freeBox(size_t size)
{
    Bytes box(std::max<size_t>(size, 8), 0);
    set32(box, 0, uint32_t(box.size()));
    std::memcpy(&box[4], "free", 4);
    return box;
}

// Neither syncs nor closes the descriptor; both stay with the caller. A result other than Stamped
// or Failed means that the file was not touched.
FragmentedMovieDuration::Result FragmentedMovieDuration::stamp(int fd, QString* error)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return failWith(error, QString::fromLocal8Bit(std::strerror(errno)));
    // Taken once, so samples appended while this runs are not counted.
    const uint64_t fileSize = uint64_t(st.st_size);
    // Refuses a descriptor of the wrong mode up front, before the fragments are read for nothing.
    if (const int mode = ::fcntl(fd, F_GETFL); mode < 0 || (mode & O_ACCMODE) != O_RDWR)
        return failWith(error, QStringLiteral("The file is not open for reading and writing"));

    // ftyp, then the movie header and the room after it.
    const std::optional<TopBox> moovBox = findMovieBox(fd, fileSize);
    if (!moovBox || moovBox->header != 8 || moovBox->size > maxHeaderBox || moovBox->offset + moovBox->size > fileSize)
        return Result::NotFragmented;
    Bytes moov(size_t(moovBox->size));
    if (!readAt(fd, moovBox->offset, moov.data(), moov.size()))
        return failWith(error, QStringLiteral("Cannot read the movie header"));
    const std::vector<Box> top = children(moov, 8, moov.size());
    const Box* mvhd = find(top, "mvhd");
    const Box* mvex = find(top, "mvex");
    if (!mvhd || !mvex)
        return Result::NotFragmented;
    // Only the box directly behind the movie header will do, because the longer header is written
    // straight into it.
    const auto room = topBoxAt(fd, moovBox->offset + moovBox->size, fileSize);
    if (!room || std::memcmp(room->type, "free", 4) != 0 || room->header != 8)
        return Result::NoRoom;

    // Time scales and sample defaults of the tracks.
    const uint8_t* mh = &moov[mvhd->content];
    if (mvhd->end - mvhd->content < 32)
        return Result::NotFragmented;
    const uint32_t movieScale = mh[0] == 1 ? be32(mh + 20) : be32(mh + 12);
    const std::map<uint32_t, uint32_t> mediaScale = mediaScales(moov, top);
    const std::map<uint32_t, TrackDefaults> trex = trackDefaults(moov, *mvex);

    std::map<uint32_t, uint64_t> ends;
    if (!sampleEnds(fd, room->offset + room->size, fileSize, trex, ends))
        return failWith(error, QStringLiteral("Cannot read a fragment"));
    uint64_t movieDuration = 0;
    std::map<uint32_t, uint64_t> trackDurations;  // in the movie's time scale
    for (const auto& [id, end] : ends) {
        const auto scale = mediaScale.find(id);
        // Without a time scale the track's end cannot be turned into movie time, so it does not
        // count.
        if (scale == mediaScale.end())
            continue;
        trackDurations[id] = rescaled(end, scale->second, movieScale);
        // The movie lasts as long as its longest track.
        movieDuration = std::max(movieDuration, trackDurations[id]);
    }
    // Also reached when a length rounds down to 0 or the movie's time scale is 0; the header is
    // then left as it was.
    if (movieDuration == 0)
        return Result::NoMedia;
    Bytes header = rewrittenMovie(moov, top, mvhd, mvex, movieDuration, ends, trackDurations);

    // The header and the room after it fill the same span as before; what the room loses the
    // header gains.
    const uint64_t span = moovBox->size + room->size;
    // A remainder of 1 to 7 bytes could not hold a box header, and the next box would no longer be
    // found. With a span of 1064, a header of 1056 leaves 8 and fits, while one of 1060 leaves 4
    // and does not. Version-0 headers, one track and no movie-extends header need 12 + 24 + 20 =
    // 56 bytes more.
    if (header.size() > span || (span - header.size() > 0 && span - header.size() < 8))
        return Result::NoRoom;
    if (span > header.size()) {
        // Only the header of the smaller free box is written; the bytes behind it stay as they
        // are, since readers skip them by the size. When nothing remains there is no such box, and
        // a later stamp returns NoRoom unless another free box follows.
        Bytes rest(8);
        set32(rest, 0, uint32_t(span - header.size()));
        std::memcpy(&rest[4], "free", 4);
        append(header, rest);
    }
    if (!writeAt(fd, moovBox->offset, header.data(), header.size()))
        return failWith(error, QStringLiteral("Cannot write the movie header: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    return Result::Stamped;
}

FragmentedMovieDuration::Result FragmentedMovieDuration::stamp(const QString& path, QString* error)
{
    // O_NOFOLLOW makes the open fail when the path's last part is a symbolic link, and O_CLOEXEC
    // keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return failWith(error, QStringLiteral("Cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    Result result = stamp(fd, error);
    // Only a stamped file has new bytes to sync. If that fails the result becomes Failed, although
    // the new header has already been written to the file.
    if (result == Result::Stamped)
        if (const std::optional<int> failure = syncFailure(fd))
            result = failWith(error, QStringLiteral("Cannot sync %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(*failure))));
    ::close(fd);
    return result;
}

} // namespace orvel
