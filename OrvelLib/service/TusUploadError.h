/*
 * A value type for tus failures: the factories pair each kind with the fields it uses and leave
 * the rest empty, and the two queries read the kind first to decide which fields count.
 */
#pragma once

#include <QString>
#include <QUrl>

namespace orvel {

// Failures of the tus client, with their fixed texts. Status 0 where no HTTP status exists.
struct TusUploadError {
    enum class Kind { createFailed, uploadFailed, concatenationFailed, fileNotReadable, missingLocationHeader, resumeExpired };

    // The factories fill the fields by position, so reordering these members means reordering
    // every braced list below.
    Kind kind = Kind::createFailed;
    int statusCode = 0;
    QString detail;
    QUrl url;  // fileNotReadable

    static TusUploadError createFailed(int status, QString detail) { return {Kind::createFailed, status, std::move(detail), {}}; }
    static TusUploadError uploadFailed(int status, QString detail) { return {Kind::uploadFailed, status, std::move(detail), {}}; }
    static TusUploadError concatenationFailed(int status, QString detail) { return {Kind::concatenationFailed, status, std::move(detail), {}}; }
    static TusUploadError fileNotReadable(QUrl url) { return {Kind::fileNotReadable, 0, {}, std::move(url)}; }
    static TusUploadError missingLocationHeader() { return {Kind::missingLocationHeader, 0, {}, {}}; }
    static TusUploadError resumeExpired() { return {Kind::resumeExpired, 0, {}, {}}; }

    QString errorDescription() const;
    bool isServerError() const;
    // Compares the detail and URL too, so two failures of the same kind and status can differ.
    bool operator==(const TusUploadError&) const = default;
};

} // namespace orvel
