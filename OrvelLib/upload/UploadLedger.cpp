/*
 * Turns a recording's upload progress into a small JSON file beside the recording and back. A
 * ledger built in memory goes through toJson and is written whole through StateFile; reading takes
 * the bytes through a parse that does not throw and on to fromJson, which accepts the whole object
 * or nothing. Ids and feed sources are checked on the way in, because they go on into service
 * paths and file names. The seed functions read before they write, so progress already on disk is
 * kept. The struct has no tie to its file: a change in memory reaches the disk only through write.
 */
#include "upload/UploadLedger.h"

#include "library/RecordingsManager.h"
#include "platform/StateFile.h"
#include "service/ServiceHosts.h"

#include <QFile>
#include <QFileInfo>

namespace orvel {

namespace {

// An empty result has two meanings, told apart by the flag: a missing or null key leaves it alone,
// a value of the wrong type or an unsafe id raises it. The flag is never lowered here, so one flag
// can gather the outcome of several calls and be looked at once at the end.
std::optional<QString> optionalSafeId(const nlohmann::json& object, const char* key, bool* bad)
{
    // A null id is an absent one, as other writers of the same form leave it.
    if (!object.contains(key) || object.at(key).is_null())
        return std::nullopt;
    const auto& value = object.at(key);
    // The type test has to come first: get<std::string>() throws on anything that is not a string.
    if (!value.is_string() || !UploadLedger::isSafeId(QString::fromStdString(value.get<std::string>()))) {
        *bad = true;
        return std::nullopt;
    }
    return QString::fromStdString(value.get<std::string>());
}

} // namespace

namespace {

// One body for both JSON types, which are separate instantiations of nlohmann's template and
// differ in how they keep their keys.
template <typename Json>
bool writeDumpAtomically(const QString& path, const Json& value)
{
    std::string bytes;
    // dump() throws on text that is not valid UTF-8. It runs before the file is touched, so such a
    // failure leaves what is on disk as it was.
    try {
        bytes = value.dump();
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    return StateFile::writeWhole(path, QByteArray::fromStdString(bytes));
}

} // namespace

bool writeJsonFileAtomically(const QString& path, const nlohmann::json& value)
{
    return writeDumpAtomically(path, value);
}

// Passing an ordered value through the plain json type would sort its keys by name; this overload
// keeps the order in which they were inserted.
bool writeJsonFileAtomically(const QString& path, const nlohmann::ordered_json& value)
{
    return writeDumpAtomically(path, value);
}

std::optional<nlohmann::json> readJsonFile(const QString& path)
{
    const StateFile::Result result = StateFile::read(path);
    if (result.status != StateFile::Status::read)
        return std::nullopt;
    // The last argument turns parse exceptions off: malformed text gives a discarded value
    // instead. Any valid JSON passes, a bare number or null too, so the caller still has to check
    // for an object.
    auto parsed = nlohmann::json::parse(result.bytes.toStdString(), nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

// Takes the sources as they come, in order and without an id. They are not checked here: an
// unknown one would be written out and then make fromJson refuse the whole file, which is why the
// seed functions filter first.
UploadLedger::UploadLedger(QString filename, const std::vector<QString>& sources)
    : recordingFilename(std::move(filename))
{
    for (const QString& source : sources)
        feeds.push_back({source, std::nullopt});
}

// These texts are what the file holds. Changing one makes ledgers already on disk unreadable,
// since fromJson gives nothing for a phase it doesn't know.
QString UploadLedger::phaseRawValue(Phase phase)
{
    switch (phase) {
    case Phase::composite: return QStringLiteral("composite");
    case Phase::feeds: return QStringLiteral("feeds");
    case Phase::link: return QStringLiteral("link");
    case Phase::done: return QStringLiteral("done");
    }
    return {};
}

// Compares against phaseRawValue, so the spellings live in one place. A new phase must join this
// list as well, or a ledger written with it would not read back. The match is exact: "Done" gives
// nothing.
std::optional<UploadLedger::Phase> UploadLedger::phaseFromRaw(const QString& raw)
{
    for (Phase phase : {Phase::composite, Phase::feeds, Phase::link, Phase::done})
        if (phaseRawValue(phase) == raw)
            return phase;
    return std::nullopt;
}

bool UploadLedger::isKnownFeedSource(const QString& source)
{
    return source == QLatin1String("screen") || source == QLatin1String("camera") || source == QLatin1String("mic");
}

bool UploadLedger::isSafeId(const QString& id)
{
    // The same rule as an id that goes into a service path.
    return ServiceHosts::pathSegment(id).has_value();
}

// Absent ids and an absent partial upload are left out, not written as null; fromJson reads both
// forms alike. "feeds" and "linked" are written even when empty or false, because fromJson
// requires them.
nlohmann::ordered_json UploadLedger::toJson() const
{
    nlohmann::ordered_json object;
    object["recordingFilename"] = recordingFilename.toStdString();
    object["phase"] = phaseRawValue(phase).toStdString();
    if (compositeTovrikId)
        object["compositeTovrikId"] = compositeTovrikId->toStdString();
    if (compositeHashedId)
        object["compositeHashedId"] = compositeHashedId->toStdString();
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Feed& feed : feeds) {
        nlohmann::ordered_json entry{{"source", feed.source.toStdString()}};
        if (feed.tovrikId)
            entry["tovrikId"] = feed.tovrikId->toStdString();
        list.push_back(std::move(entry));
    }
    object["feeds"] = std::move(list);
    object["linked"] = linked;
    if (partialUpload) {
        nlohmann::ordered_json parts = nlohmann::ordered_json::array();
        for (const QString& url : partialUpload->partURLs)
            parts.push_back(url.toStdString());
        // nlohmann reads a brace list of pairs that each begin with a string as an object, so this
        // gives {"file": …, "partURLs": […]} and not nested arrays.
        object["partialUpload"] = {{"file", partialUpload->file.toStdString()}, {"partURLs", std::move(parts)}};
    }
    return object;
}

// All or nothing: the file name, phase, feeds and linked flag must be there with the right type,
// and one wrong feed or part drops the whole ledger. Ids and the partial upload may be missing,
// and keys not named here are ignored.
std::optional<UploadLedger> UploadLedger::fromJson(const nlohmann::json& object)
{
    if (!object.is_object())
        return std::nullopt;
    const auto text = [&](const char* key) -> std::optional<QString> {
        if (!object.contains(key) || !object.at(key).is_string())
            return std::nullopt;
        return QString::fromStdString(object.at(key).get<std::string>());
    };
    UploadLedger ledger;
    const auto filename = text("recordingFilename");
    const auto phaseText = text("phase");
    if (!filename || !phaseText || !object.contains("feeds") || !object.at("feeds").is_array() || !object.contains("linked")
        || !object.at("linked").is_boolean())
        return std::nullopt;
    const auto phase = phaseFromRaw(*phaseText);
    if (!phase)
        return std::nullopt;
    ledger.recordingFilename = *filename;
    ledger.phase = *phase;
    ledger.linked = object.at("linked").get<bool>();
    // Raised by any of the id reads below and looked at once, after the last of them.
    bool bad = false;
    ledger.compositeTovrikId = optionalSafeId(object, "compositeTovrikId", &bad);
    ledger.compositeHashedId = optionalSafeId(object, "compositeHashedId", &bad);
    for (const auto& entry : object.at("feeds")) {
        if (!entry.is_object() || !entry.contains("source") || !entry.at("source").is_string())
            return std::nullopt;
        const QString source = QString::fromStdString(entry.at("source").get<std::string>());
        if (!isKnownFeedSource(source))
            return std::nullopt;
        ledger.feeds.push_back({source, optionalSafeId(entry, "tovrikId", &bad)});
    }
    // A null here counts as no partial upload. An empty list of part URLs is accepted as it is.
    if (object.contains("partialUpload") && !object.at("partialUpload").is_null()) {
        const auto& partial = object.at("partialUpload");
        if (!partial.is_object() || !partial.contains("file") || !partial.at("file").is_string() || !partial.contains("partURLs")
            || !partial.at("partURLs").is_array())
            return std::nullopt;
        PartialUpload upload;
        upload.file = QString::fromStdString(partial.at("file").get<std::string>());
        for (const auto& url : partial.at("partURLs")) {
            if (!url.is_string())
                return std::nullopt;
            upload.partURLs.push_back(QString::fromStdString(url.get<std::string>()));
        }
        ledger.partialUpload = std::move(upload);
    }
    if (bad)
        return std::nullopt;
    return ledger;
}

// The pointer leads into feeds: it dies with the ledger and when the vector reallocates. Use
// firstFeedIndex where the feeds may grow in between.
const UploadLedger::Feed* UploadLedger::firstFeed(const std::function<bool(const Feed&)>& predicate) const
{
    for (const Feed& feed : feeds)
        if (predicate(feed))
            return &feed;
    return nullptr;
}

std::optional<std::size_t> UploadLedger::firstFeedIndex(const std::function<bool(const Feed&)>& predicate) const
{
    for (std::size_t i = 0; i < feeds.size(); ++i)
        if (predicate(feeds[i]))
            return i;
    return std::nullopt;
}

std::vector<QString> UploadLedger::feedSources() const
{
    std::vector<QString> sources;
    for (const Feed& feed : feeds)
        sources.push_back(feed.source);
    return sources;
}

std::vector<std::pair<QString, QString>> UploadLedger::uploadedFeeds() const
{
    std::vector<std::pair<QString, QString>> pairs;
    for (const Feed& feed : feeds)
        if (feed.tovrikId)
            pairs.emplace_back(*feed.tovrikId, feed.source);
    return pairs;
}

// The launch pass of UploadManager looks for names ending in ".upload.json", so the suffix here
// and the one there must stay the same.
QString UploadLedger::ledgerPath(const QString& recordingURL)
{
    return RecordingsManager::companionFileURL(recordingURL, QStringLiteral("upload.json"));
}

// A missing, unreadable or malformed ledger all come back as nothing; seed then writes a fresh one
// in its place.
std::optional<UploadLedger> UploadLedger::read(const QString& recordingURL)
{
    const auto object = readJsonFile(ledgerPath(recordingURL));
    if (!object)
        return std::nullopt;
    return fromJson(*object);
}

void UploadLedger::write(const UploadLedger& ledger, const QString& recordingURL)
{
    writeJsonFileAtomically(ledgerPath(recordingURL), ledger.toJson());
}

void UploadLedger::remove(const QString& recordingURL)
{
    QFile::remove(ledgerPath(recordingURL));
}

void UploadLedger::seed(const QString& recordingURL, const std::vector<QString>& feedSources)
{
    if (read(recordingURL))
        return;
    // Unknown sources are dropped, as one of them would make the new file unreadable: "screen",
    // "mic", "other" gives feeds for screen and mic.
    std::vector<QString> known;
    for (const QString& source : feedSources)
        if (isKnownFeedSource(source))
            known.push_back(source);
    write(UploadLedger(QFileInfo(recordingURL).fileName(), known), recordingURL);
}

// Sets the composite's id and phase in the ledger on disk, or in a new one when none reads. An
// existing ledger keeps its feeds, hashed id, linked flag and partial upload, and feedSources is
// then not used. An unsafe id changes nothing on disk, since a ledger holding it could not be read
// again.
void UploadLedger::seedStreamedComposite(const QString& uploadId, const QString& recordingURL,
                                         const std::vector<QString>& feedSources)
{
    if (!isSafeId(uploadId))
        return;
    std::optional<UploadLedger> ledger = read(recordingURL);
    if (!ledger) {
        std::vector<QString> known;
        for (const QString& source : feedSources)
            if (isKnownFeedSource(source))
                known.push_back(source);
        ledger = UploadLedger(QFileInfo(recordingURL).fileName(), known);
    }
    ledger->compositeTovrikId = uploadId;
    ledger->phase = Phase::composite;
    write(*ledger, recordingURL);
}

} // namespace orvel
