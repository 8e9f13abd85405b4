#pragma once

#include <QString>

namespace orvel {

// Where one upload task stands. Equal when the case and, for a failure, the message are equal.
struct UploadState {
    enum class Kind { pending, preparing, uploading, readyToShare, completed, failed };

    Kind kind = Kind::pending;
    QString message;  // failed: the user text

    static UploadState pending() { return {Kind::pending, {}}; }
    static UploadState preparing() { return {Kind::preparing, {}}; }
    static UploadState uploading() { return {Kind::uploading, {}}; }
    static UploadState readyToShare() { return {Kind::readyToShare, {}}; }
    static UploadState completed() { return {Kind::completed, {}}; }
    static UploadState failed(QString message) { return {Kind::failed, std::move(message)}; }

    // Waiting, running or finishing: pending, preparing, uploading, ready to share.
    bool isActive() const { return kind != Kind::completed && kind != Kind::failed; }
    bool isFinished() const { return !isActive(); }
    bool isWaiting() const { return kind == Kind::pending || kind == Kind::preparing; }

    // The production-log label: "pending", …, "failed(<message>)".
    QString logLabel() const;

    bool operator==(const UploadState& other) const
    {
        return kind == other.kind && (kind != Kind::failed || message == other.message);
    }
};

} // namespace orvel
