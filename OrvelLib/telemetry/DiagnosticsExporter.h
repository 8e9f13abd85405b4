#pragma once

#include "telemetry/DiagnosticsBundlePlan.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace orvel {

class ProductionLog;

// Puts the production log, the newest recording event logs and a short description of the
// installation into one zip archive at a place the user chose. The archive is assembled in a
// private temporary folder and lands at the destination whole, or not at all.
class DiagnosticsExporter {
public:
    // Why an export failed; `message` is what the user is shown.
    struct ExportError {
        QString message;
        bool operator==(const ExportError&) const = default;
    };

    // Event logs in an archive at most.
    static constexpr int eventLogLimit = 10;

    struct Options {
        // Where the work folder is made; the user's temporary folder when empty.
        QString temporaryDirectory;
        // Puts the finished archive in place of the destination (rename(2) semantics: true on
        // success, errno set on failure). Tests replace it to make the last step fail.
        std::function<bool(const QString& from, const QString& to)> replaceFile;
    };

    // Builds the archive and puts it at `destination`, replacing a file there only once the new
    // archive is complete beside it. Synchronous; run it off the main thread. Returns the reason
    // on failure; the work folder is gone either way, and a failed export leaves what was at the
    // destination as it was.
    static std::optional<ExportError> exportArchive(const QString& destination, const QString& recordingsDirectory,
                                                    ProductionLog& log, const QDateTime& now,
                                                    const Options& options = {});

    // The event logs ("*.events.json") directly in `folder`, in listing order: regular files only
    // (no links, pipes or devices), hidden files left out. None when the folder cannot be listed.
    static std::vector<DiagnosticsBundlePlan::Candidate> eventLogCandidates(const QString& folder);

    // The seven lines of "about.txt", each ended by a line feed.
    static QString aboutText(const QDateTime& now, const ProductionLog& log);

    // The archive zipFolder made, or why it made none.
    struct ZipResult {
        QString archive;
        std::optional<ExportError> error;
    };
    // Zips `folder` (the folder itself at the archive's top level, deflated) into
    // "<folder>.zip" beside it. Files named in `order` (relative to the folder) come first, in
    // that order; the rest follow by path. Links and special files are left out.
    static ZipResult zipFolder(const QString& folder, const QStringList& order = {});

    // Removes a file or a folder with its contents, ignoring every error. Links are removed, not
    // followed.
    static void removeItemQuietly(const QString& path);
};

} // namespace orvel
