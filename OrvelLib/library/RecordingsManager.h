#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace orvel {

// The naming rules of a recording's files. Every file of a recording lies beside its composite and
// is named "<base>.<suffix>", where base is the composite's path without its extension. These
// operations hold no state and, except deleteCompanionFiles, may be called from any thread.
class RecordingsManager {
public:
    struct FeedFile {
        QString url;  // file path
        QString source;
        friend bool operator==(const FeedFile&, const FeedFile&) = default;
    };

    // Every companion suffix, in the order deleteCompanionFiles removes them.
    static const QStringList& companionSuffixes();
    // Companion suffixes of MPEG-4 files, which a folder listing would otherwise take for recordings.
    static const QStringList& mp4CompanionSuffixes();

    // The composite's path without its last extension.
    static QString companionBase(const QString& recordingPath);
    static QString companionFileURL(const QString& recordingPath, const QString& suffix);

    // The feed file of a source: "mic" gives "<base>.mic-feed.m4a", any other name n "<base>.n.mp4".
    static QString feedFileURL(const QString& recordingPath, const QString& source);
    // The present (non-empty) feed files of "screen", "camera", "mic", in that order.
    static std::vector<FeedFile> existingFeedFiles(const QString& recordingPath);

    // Whether a file name in the recordings folder names a recording (not one of its companions).
    static bool isRecordingFileName(const QString& name);
    // The recording a companion file belongs to (same folder), or nothing when the name carries
    // no companion suffix.
    static std::optional<QString> recordingForCompanion(const QString& path);

    // Cancels the recording's speech-enhancement render, then removes every companion file (a
    // missing one is skipped). Never removes the recording itself. Main thread.
    static void deleteCompanionFiles(const QString& recordingPath);

    // Who cancels a speech-enhancement render by its output path; set by the enhancement renderer.
    static void setEnhancementRenderCanceller(std::function<void(const QString& outputPath)> canceller);
};

} // namespace orvel
