#include "FragmentedRecording.h"
#include "MediaProbe.h"
#include "TestSupport.h"

#include "platform/media/FragmentedFileFinisher.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace orvel;
using namespace orvel::test;

namespace {

QString scratch(const QString& name) { return QDir(scratchDir()).filePath(name); }

// A packet as ffprobe reads it from a file.
struct Packet {
    std::string stream;  // "video" or "audio"
    double pts = 0;
    double end = 0;
    int64_t pos = 0;
    int64_t size = 0;
};

std::vector<Packet> packets(const QString& path)
{
    const auto j = ffprobeJson(path, {QStringLiteral("-show_entries"),
                                      QStringLiteral("packet=codec_type,pts_time,duration_time,pos,size")});
    std::vector<Packet> out;
    if (!j.is_object() || !j.contains("packets"))
        return out;
    for (const auto& p : j["packets"]) {
        const auto number = [&](const char* key) { return std::strtod(p.value(key, std::string("0")).c_str(), nullptr); };
        Packet packet;
        packet.stream = p.value("codec_type", std::string());
        packet.pts = number("pts_time");
        packet.end = packet.pts + number("duration_time");
        packet.pos = int64_t(number("pos"));
        packet.size = int64_t(number("size"));
        out.push_back(packet);
    }
    return out;
}

// How many packets a stream has and where its last one starts.
struct Held {
    int count = 0;
    double lastStart = -1;
};

std::map<std::string, Held> heldByStream(const std::vector<Packet>& all)
{
    std::map<std::string, Held> held;
    for (const Packet& p : all) {
        Held& h = held[p.stream];
        ++h.count;
        h.lastStart = std::max(h.lastStart, p.pts);
    }
    return held;
}

} // namespace

// A kill during the write of a fragment leaves its samples cut at some byte: one track's packet
// is cut there while whole packets of the other track, later in time, lie before it on disk (a
// fragment holds each track's samples in a run of their own). Finishing keeps every packet whose
// bytes are all there, track by track, and nothing past the cut. The fragments are two seconds
// long, as a feed whose picture stalled writes them: the demuxer then takes the tracks by time
// more than a second apart, and reaches the cut packet before the other track's last whole ones.
TEST(FragmentedFileFinisher, AFileCutInsideAFragmentKeepsEveryWholePacketOfEachTrack)
{
    const QString whole = scratch(QStringLiteral("finisher-whole.mp4"));
    writeFragmented(whole, 6.0, 0, 2.0);
    const QByteArray bytes = readFile(whole);
    const std::vector<Packet> all = packets(whole);
    ASSERT_GT(all.size(), 100u);
    uint64_t lastMdat = 0;
    for (const Box& box : topLevelBoxes(bytes))
        if (box.type == "mdat")
            lastMdat = box.offset;
    ASSERT_GT(lastMdat, 0u);

    // The cut: in the middle of the first packet of the last fragment that has whole packets of
    // the other track in the same fragment over a second after it in time.
    std::optional<int64_t> cutAt;
    const Packet* cutPacket = nullptr;
    for (const Packet& p : all) {
        if (uint64_t(p.pos) < lastMdat || (cutPacket && p.pos >= cutPacket->pos))
            continue;
        const int64_t at = p.pos + p.size / 2;
        const bool laterWholeOfOther = std::any_of(all.begin(), all.end(), [&](const Packet& q) {
            return q.stream != p.stream && uint64_t(q.pos) >= lastMdat && q.pos + q.size <= at && q.pts > p.pts + 1.0;
        });
        if (laterWholeOfOther) {
            cutAt = at;
            cutPacket = &p;
        }
    }
    ASSERT_TRUE(cutAt.has_value()) << "no cut in the last fragment leaves the other track's later packets whole";
    SCOPED_TRACE("cut in a " + cutPacket->stream + " packet at " + std::to_string(cutPacket->pts) + " s");
    std::vector<Packet> onDisk;
    for (const Packet& p : all)
        if (p.pos + p.size <= *cutAt)
            onDisk.push_back(p);
    const auto expected = heldByStream(onDisk);
    ASSERT_EQ(expected.size(), 2u);

    const QString cut = scratch(QStringLiteral("finisher-cut.mp4"));
    writeFile(cut, bytes.left(qsizetype(*cutAt)));
    const QString finished = scratch(QStringLiteral("finisher-finished.mp4"));
    QFile::remove(finished);
    QString error;
    ASSERT_EQ(FragmentedFileFinisher::finish(cut, finished, true, &error), FragmentedFileFinisher::Result::Finished)
        << error.toStdString();

    const auto got = heldByStream(packets(finished));
    for (const auto& [stream, want] : expected) {
        SCOPED_TRACE(stream);
        ASSERT_TRUE(got.count(stream));
        EXPECT_EQ(got.at(stream).count, want.count) << "whole packets were left out, or a cut one taken";
        // The audio moves back by its encoder's priming (1024 samples) as it is finished.
        const double priming = stream == "audio" ? 1024.0 / 48000 : 0;
        EXPECT_NEAR(got.at(stream).lastStart, want.lastStart - priming, 0.002);
    }
    // And every frame of it decodes.
    int status = -1;
    const QByteArray said = runProgram(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                                                  finished, QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
                                       &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(said, QByteArray());
}
