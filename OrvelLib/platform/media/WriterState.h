#pragma once

#include "platform/media/AssetWriter.h"
#include "platform/media/MediaTime.h"

#include <QString>

#include <atomic>
#include <mutex>
#include <string>

namespace orvel {

// What a writer's encoders and its muxer share: the status every part checks before it writes,
// and the first error, which is the one reported.
struct WriterState {
    std::atomic<AssetWriterStatus> status{AssetWriterStatus::Unknown};
    // A fragment with media has been handed on (fragmented or crash-safe output).
    std::atomic<bool> wroteFragment{false};

    bool writing() const { return status.load() == AssetWriterStatus::Writing; }
    void fail(const QString& message)
    {
        {
            std::lock_guard lock(m_lock);
            if (m_error.isEmpty())
                m_error = message;
        }
        status = AssetWriterStatus::Failed;
    }
    QString error() const
    {
        std::lock_guard lock(m_lock);
        return m_error;
    }

private:
    mutable std::mutex m_lock;
    QString m_error;
};

// The session a job is written in: media before start is dropped, media at or past end (when
// valid) is left out.
struct WriterSession {
    MediaTime start;
    MediaTime end;
};

// FFmpeg's text for an error code.
QString ffmpegErrorText(int code);

// The name of a writer's threads, its encoders' included.
std::string writerThreadName(const AssetWriterSettings& settings);

}  // namespace orvel
