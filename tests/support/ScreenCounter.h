#pragma once

// A counter on the screen, and its value in each frame of a video of the whole screen: the
// recordings' own pictures tell which tick of the screen each frame shows, by its own time.

#include "MediaProbe.h"
#include "TestSupport.h"

#include "platform/x11/X11Connection.h"

#include <QString>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace orvel::test {

// Ten squares on the screen showing a number in Gray code, one more every `period`: one square
// changes at a time, so a frame never holds half of two numbers.
class ScreenCounter {
public:
    static constexpr int kBits = 10;
    static constexpr int kSide = 100, kPitch = 120, kLeft = 300, kTop = 400;  // screen pixels

    explicit ScreenCounter(std::chrono::milliseconds period = std::chrono::milliseconds(100))
        : m_period(period), m_conn(X11Connection::open())
    {
        xcb_connection_t* c = m_conn->connection();
        for (int i = 0; i < kBits; ++i) {
            m_windows[i] = xcb_generate_id(c);
            const uint32_t values[] = {0x000000u, 1u};
            xcb_create_window(c, XCB_COPY_FROM_PARENT, m_windows[i], m_conn->root(), int16_t(kLeft + i * kPitch),
                              int16_t(kTop), kSide, kSide, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, m_conn->screen()->root_visual,
                              XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
            xcb_map_window(c, m_windows[i]);
        }
        xcb_flush(c);
        m_thread = std::thread([this] { run(); });
    }
    ~ScreenCounter()
    {
        m_stop = true;
        m_thread.join();
        for (xcb_window_t w : m_windows)
            xcb_destroy_window(m_conn->connection(), w);
        xcb_flush(m_conn->connection());
    }

private:
    void run()
    {
        xcb_connection_t* c = m_conn->connection();
        unsigned shown = 0;
        auto next = std::chrono::steady_clock::now();
        for (unsigned n = 1; !m_stop; ++n) {
            next += m_period;
            std::this_thread::sleep_until(next);
            const unsigned gray = (n ^ (n >> 1)) & ((1u << kBits) - 1);
            for (int i = 0; i < kBits; ++i) {
                if (((gray ^ shown) >> i & 1u) == 0)
                    continue;
                const uint32_t pixel = (gray >> i & 1u) ? 0xffffffu : 0x000000u;
                xcb_change_window_attributes(c, m_windows[i], XCB_CW_BACK_PIXEL, &pixel);
                xcb_clear_area(c, 0, m_windows[i], 0, 0, 0, 0);
            }
            shown = gray;
            free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        }
    }

    const std::chrono::milliseconds m_period;
    std::unique_ptr<X11Connection> m_conn;
    xcb_window_t m_windows[kBits] = {};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The counter's value in each frame of a video of the whole screen, in the file's own order,
// read by FFmpeg (one grey picture a frame, as stored: no frame repeated or left out).
inline std::vector<int> counterValues(const QString& path)
{
    using C = ScreenCounter;
    constexpr int w = 480, h = 270;  // a quarter of the screen each way
    int status = -1;
    const QByteArray grey = runProgram(QStringLiteral("ffmpeg"),
                                       {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                        QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-fps_mode"),
                                        QStringLiteral("passthrough"), QStringLiteral("-vf"),
                                        QStringLiteral("scale=%1:%2").arg(w).arg(h), QStringLiteral("-pix_fmt"),
                                        QStringLiteral("gray"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
                                        QStringLiteral("-")},
                                       &status, 300000);
    EXPECT_EQ(status, 0) << "ffmpeg reads " << path.toStdString();
    std::vector<int> values;
    for (qsizetype at = 0; at + w * h <= grey.size(); at += w * h) {
        const auto* frame = reinterpret_cast<const uint8_t*>(grey.constData() + at);
        unsigned gray = 0;
        for (int i = 0; i < C::kBits; ++i) {
            // The middle of the square, clear of its edges' scaling.
            const int cx = (C::kLeft + i * C::kPitch + C::kSide / 2) / 4, cy = (C::kTop + C::kSide / 2) / 4;
            int sum = 0;
            for (int y = cy - 5; y < cy + 5; ++y)
                for (int x = cx - 5; x < cx + 5; ++x)
                    sum += frame[y * w + x];
            gray |= (sum / 100 > 128 ? 1u : 0u) << i;
        }
        unsigned n = gray;
        for (unsigned shift = gray >> 1; shift; shift >>= 1)
            n ^= shift;
        values.push_back(int(n));
    }
    return values;
}

// The counter's value of each frame of a video with the frame's own time (ffprobe's), in order.
inline std::vector<std::pair<double, int>> timedCounterValues(const QString& path)
{
    const std::vector<int> values = counterValues(path);
    const std::vector<ProbedFrame> frames = ffprobeFrames(path, QStringLiteral("v:0"));
    std::vector<std::pair<double, int>> out;
    for (size_t i = 0; i < values.size() && i < frames.size(); ++i)
        out.emplace_back(frames[i].pts, values[i]);
    return out;
}

// The value a video shows at a time of its own timeline: its last frame starting by then.
inline int shownAt(const std::vector<std::pair<double, int>>& frames, double t)
{
    int shown = -1;
    for (const auto& [pts, value] : frames)
        if (pts <= t + 1e-3)
            shown = value;
    return shown;
}

} // namespace orvel::test
