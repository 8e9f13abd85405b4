#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace orvel {

// How far a recording's upload got, kept beside the recording ("<stem>.upload.json") so that an
// interrupted upload resumes without sending again what the service already has.
struct UploadLedger {
    enum class Phase { composite, feeds, link, done };

    struct Feed {
        QString source;  // "screen", "camera" or "mic"
        std::optional<QString> tovrikId;
        bool operator==(const Feed&) const = default;
    };

    // The tus URL of every part of an upload that has not finished, so a relaunch can resume it.
    struct PartialUpload {
        QString file;  // the composite or feed source it belongs to ("composite", "screen", …)
        std::vector<QString> partURLs;
        bool operator==(const PartialUpload&) const = default;
    };

    QString recordingFilename;
    Phase phase = Phase::composite;
    std::optional<QString> compositeTovrikId;
    std::optional<QString> compositeHashedId;
    std::vector<Feed> feeds;
    bool linked = false;
    std::optional<PartialUpload> partialUpload;

    UploadLedger() = default;
    UploadLedger(QString recordingFilename, const std::vector<QString>& feedSources);

    static QString phaseRawValue(Phase phase);
    static std::optional<Phase> phaseFromRaw(const QString& raw);
    // The only feed sources a ledger may name: each becomes part of a file name.
    static bool isKnownFeedSource(const QString& source);
    // Ids that go into service paths: [A-Za-z0-9_-]+ only.
    static bool isSafeId(const QString& id);

    // Keys in the order of the fields (the file is written as it is built, unsorted).
    nlohmann::ordered_json toJson() const;
    // Absent for anything but a ledger of this shape (a foreign or planted file included).
    static std::optional<UploadLedger> fromJson(const nlohmann::json& object);

    // Feed queries.
    const Feed* firstFeed(const std::function<bool(const Feed&)>& predicate) const;
    std::optional<std::size_t> firstFeedIndex(const std::function<bool(const Feed&)>& predicate) const;
    std::vector<QString> feedSources() const;
    // (tovrikId, source) of the uploaded feeds, in ledger order.
    std::vector<std::pair<QString, QString>> uploadedFeeds() const;

    // Files beside the recording.
    static QString ledgerPath(const QString& recordingURL);
    static std::optional<UploadLedger> read(const QString& recordingURL);
    static void write(const UploadLedger& ledger, const QString& recordingURL);
    static void remove(const QString& recordingURL);
    // A new ledger unless one reads already.
    static void seed(const QString& recordingURL, const std::vector<QString>& feedSources);
    // The composite was uploaded while recording: its file id, phase composite.
    static void seedStreamedComposite(const QString& uploadId, const QString& recordingURL,
                                      const std::vector<QString>& feedSources);

    bool operator==(const UploadLedger&) const = default;
};

// Small JSON files written whole (QSaveFile); a failure leaves the old file and is ignored.
bool writeJsonFileAtomically(const QString& path, const nlohmann::json& value);
bool writeJsonFileAtomically(const QString& path, const nlohmann::ordered_json& value);
// The parsed file, or nothing when it is missing, not a regular file, or not JSON.
std::optional<nlohmann::json> readJsonFile(const QString& path);

} // namespace orvel
