/*
 * Turns recognised speech runs into words timed in whole milliseconds, keeps them as JSON beside
 * the recording, and shapes them for delivery. encoded and decode are two halves of one format, so
 * a change to a key or to the word array must be made in both. Reading is strict: one malformed
 * field refuses the whole transcript. For a trimmed recording, trimRange reads the bounds from the
 * event log, trimmedWords moves the words onto the trimmed timeline, and deliveryPayload wraps the
 * words it is given.
 */
#include "export/TranscriptSidecar.h"

#include "platform/Logger.h"
#include "platform/StateFile.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvel {

namespace {

using ojson = nlohmann::ordered_json;

// Seconds to whole milliseconds, halves away from zero; nothing outside the 64-bit range.
std::optional<int64_t> toMilliseconds(double seconds)
{
    const double ms = std::round(seconds * 1000.0);
    // The limits lie just inside the 64-bit range, about 9.22e18, so the cast below is always
    // defined. NaN and infinity are refused as well.
    if (!std::isfinite(ms) || ms < -9.2e18 || ms > 9.2e18)
        return std::nullopt;
    return int64_t(ms);
}

// The parser stores 5 as unsigned and -5 as signed, so both kinds are accepted. Unsigned values
// above the signed maximum are refused instead of wrapping to negative, and so is 5.0, which is a
// float.
std::optional<int64_t> integer(const nlohmann::json& v)
{
    if (v.is_number_integer() && !v.is_number_unsigned())
        return v.get<int64_t>();
    if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
        return int64_t(v.get<uint64_t>());
    return std::nullopt;
}

std::optional<std::string> text(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The order is fixed, since decode reads the values back by position.
ojson wordArray(const TranscriptWord& w)
{
    return ojson::array({w.text, w.startMs, w.endMs, w.confidence});
}

} // namespace

std::vector<TranscriptWord> TranscriptSidecar::mapRunsToWords(const std::vector<TranscriptRun>& runs)
{
    std::vector<TranscriptWord> words;
    for (const TranscriptRun& run : runs) {
        const QString trimmed = run.text.trimmed();
        // Written as a negated >= so that a NaN time is skipped too. A run whose start equals its
        // end is kept.
        if (trimmed.isEmpty() || !run.startSeconds || !run.endSeconds || !(*run.endSeconds >= *run.startSeconds))
            continue;
        const auto start = toMilliseconds(*run.startSeconds);
        const auto end = toMilliseconds(*run.endSeconds);
        if (!start || !end)
            continue;
        words.push_back({trimmed.toStdString(), *start, *end, run.confidence.value_or(0.0)});
    }
    return words;
}

QString TranscriptSidecar::fileURL(const QString& compositePath)
{
    const int slash = compositePath.lastIndexOf(QLatin1Char('/'));
    const int dot = compositePath.lastIndexOf(QLatin1Char('.'));
    // "/a/b.mp4" gives "/a/b.transcript.json". A dot in a folder name or at the start of the file
    // name is not an extension: "/a/.clip" gives "/a/.clip.transcript.json".
    const QString stem = dot > slash + 1 ? compositePath.left(dot) : compositePath;
    return stem + QStringLiteral(".transcript.json");
}

std::optional<QByteArray> TranscriptSidecar::encoded() const
{
    ojson o;
    o["schema_version"] = schemaVersion;
    o["provider"] = provider;
    o["os_version"] = osVersion;
    o["locale"] = locale;
    o["audio_source"] = audioSource;
    ojson list = ojson::array();
    for (const TranscriptWord& w : words) {
        // JSON has no NaN or infinity; the library would write null, and decode would then refuse
        // the whole file.
        if (!std::isfinite(w.confidence))
            return std::nullopt;
        list.push_back(wordArray(w));
    }
    o["words"] = std::move(list);
    if (deliveredFingerprint)
        o["delivered_fingerprint"] = *deliveredFingerprint;
    try {
        return QByteArray::fromStdString(o.dump());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // text that is not UTF-8
    }
}

void TranscriptSidecar::save(const QString& compositePath) const
{
    // A transcript that cannot be written is simply not there next time: it is made again.
    const auto bytes = encoded();
    if (!bytes)
        return;
    (void)StateFile::writeWhole(fileURL(compositePath), *bytes, nullptr);
}

std::optional<TranscriptSidecar> TranscriptSidecar::load(const QString& filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decode(file.readAll());
}

std::optional<TranscriptSidecar> TranscriptSidecar::decode(const QByteArray& bytes)
{
    // With exceptions turned off, broken JSON gives a discarded value, which fails the object
    // check like any other non-object.
    const auto o = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!o.is_object())
        return std::nullopt;
    TranscriptSidecar s;
    // A missing or non-integer version reads as one outside int's range: refused below.
    const auto version = (o.contains("schema_version") ? integer(o["schema_version"]) : std::nullopt)
                             .value_or(std::numeric_limits<int64_t>::max());
    auto provider = text(o, "provider");
    auto osVersion = text(o, "os_version");
    auto locale = text(o, "locale");
    auto audioSource = text(o, "audio_source");
    const auto words = o.find("words");
    if (version < std::numeric_limits<int>::min() || version > std::numeric_limits<int>::max()
        || !provider || !osVersion || !locale || !audioSource || words == o.end() || !words->is_array())
        return std::nullopt;
    s.schemaVersion = int(version);
    s.provider = std::move(*provider);
    s.osVersion = std::move(*osVersion);
    s.locale = std::move(*locale);
    s.audioSource = std::move(*audioSource);
    for (const auto& w : *words) {
        // Values after the fourth are ignored, while a word that is too short or wrongly typed
        // refuses the file.
        if (!w.is_array() || w.size() < 4 || !w[0].is_string() || !w[3].is_number())
            return std::nullopt;
        const auto start = integer(w[1]);
        const auto end = integer(w[2]);
        if (!start || !end)
            return std::nullopt;
        s.words.push_back({w[0].get<std::string>(), *start, *end, w[3].get<double>()});
    }
    const auto delivered = o.find("delivered_fingerprint");
    // A missing key and an explicit null both mean that nothing has been delivered yet.
    if (delivered != o.end() && !delivered->is_null()) {
        if (!delivered->is_string())
            return std::nullopt;
        s.deliveredFingerprint = delivered->get<std::string>();
    }
    return s;
}

std::optional<std::pair<int64_t, int64_t>> TranscriptSidecar::trimRange(const QByteArray& eventLogData)
{
    const auto o = nlohmann::json::parse(eventLogData.constData(), eventLogData.constData() + eventLogData.size(),
                                         nullptr, false);
    if (!o.is_object())
        return std::nullopt;
    const auto start = o.find("trim_start");
    const auto end = o.find("trim_end");
    if (start == o.end() || end == o.end() || !start->is_number() || !end->is_number())
        return std::nullopt;
    const double s = start->get<double>();
    const double e = end->get<double>();
    // An empty or reversed range counts as no trim.
    if (!(e > s))
        return std::nullopt;
    const auto sMs = toMilliseconds(s);
    const auto eMs = toMilliseconds(e);
    if (!sMs || !eMs)
        return std::nullopt;
    return std::make_pair(*sMs, *eMs);
}

std::vector<TranscriptWord> TranscriptSidecar::trimmedWords(const std::vector<TranscriptWord>& words, int64_t startMs,
                                                            int64_t endMs)
{
    std::vector<TranscriptWord> out;
    for (const TranscriptWord& w : words) {
        // Keeps words that overlap the trim; one that ends exactly at its start or starts exactly
        // at its end is left out.
        if (!(w.endMs > startMs && w.startMs < endMs))
            continue;
        // Times are cut to the trim and counted from its start. For a trim of 1000 to 5000, a word
        // at 800 to 1200 becomes 0 to 200, and one at 4900 to 5300 becomes 3900 to 4000.
        const int64_t start = std::max<int64_t>(0, w.startMs - startMs);
        const int64_t end = std::min(w.endMs, endMs) - startMs;
        // Drops words of no length, which can pass the overlap test.
        if (start < end)
            out.push_back({w.text, start, end, w.confidence});
    }
    return out;
}

// The words come separately from the sidecar so that a trimmed list can be sent with the full
// transcript's details. The delivered fingerprint is local bookkeeping and stays out of the
// payload.
nlohmann::ordered_json TranscriptSidecar::deliveryPayload(const std::string& hashedId, const TranscriptSidecar& sidecar,
                                                          const std::vector<TranscriptWord>& words)
{
    ojson transcript;
    transcript["schema_version"] = sidecar.schemaVersion;
    transcript["provider"] = sidecar.provider;
    transcript["os_version"] = sidecar.osVersion;
    transcript["locale"] = sidecar.locale;
    transcript["audio_source"] = sidecar.audioSource;
    ojson list = ojson::array();
    for (const TranscriptWord& w : words)
        list.push_back(wordArray(w));
    transcript["words"] = std::move(list);
    ojson payload;
    payload["composite_media_hashed_id"] = hashedId;
    payload["transcript"] = std::move(transcript);
    return payload;
}

} // namespace orvel
