/*
 * Renders one recording's quality figures in two forms, a JSON object and a single dash-joined
 * string. The JSON leaves out optional values that are absent, while the string writes "na" for
 * them because its fields are told apart by position alone. Frames dropped by the single feeds
 * appear only in the JSON.
 */
#include "telemetry/RecordingQualityReport.h"

#include <QList>
#include <QStringList>

#include <cmath>

namespace orvel {

using nlohmann::json;

namespace {

json sizeObject(const QSizeF& size)
{
    // Truncation toward zero; sizes are finite and within range.
    return {{"w", qint64(size.width())}, {"h", qint64(size.height())}};
}

QString sizeText(const QSizeF& size)
{
    // Rounds where sizeObject() truncates: a width of 1279.6 is 1280 here and 1279 in the JSON.
    return QString::number(std::llround(size.width())) + QLatin1Char('x') + QString::number(std::llround(size.height()));
}

QString countText(const std::optional<qint64>& count)
{
    // A feed that delivered nothing reads "0"; "na" means there was no count.
    return count ? QString::number(*count) : QStringLiteral("na");
}

QString safeField(const QString& field)
{
    QString out;
    // Walks whole code points, so a character outside the basic plane becomes one underscore, not
    // two. Dashes are replaced as well, since they separate the fields: "Intel(R) Core" becomes
    // "Intel_R__Core".
    for (const char32_t c : field.toUcs4()) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
                          || c == '.';
        out += keep ? QChar(char16_t(c)) : QLatin1Char('_');
    }
    return out;
}

} // namespace

json RecordingQualityReport::jsonObject() const
{
    // Rounded to one decimal: 1798 frames in 60 s are 29.97 and give 30.0. A duration of zero or
    // less gives 0 instead of a division by zero.
    const double achieved =
        recordedSeconds > 0 ? double(std::llround(double(framesWritten) / recordedSeconds * 10.0)) / 10.0 : 0.0;
    // JSON has no way to write NaN or infinity, so such figures become 0 and the keys stay
    // numeric.
    json out = {
        {"frames_written", framesWritten},
        {"dropped_ticks", droppedTicks},
        {"target_fps", std::isfinite(targetFrameRate) ? targetFrameRate : 0.0},
        {"achieved_fps", std::isfinite(achieved) ? achieved : 0.0},
        {"recorded_seconds", std::isfinite(recordedSeconds) ? recordedSeconds : 0.0},
        {"stalled", stalled},
        {"mode", rawValue(mode).toStdString()},
        {"canvas_size", sizeObject(canvasSize)},
        {"cursor_gate", cursorGate.toStdString()},
        {"streamed", wasStreamed},
        {"machine",
         {{"model", machine.model.toStdString()}, {"chip", machine.chip.toStdString()}, {"memory_gb", machine.memoryGB}}},
    };
    if (captureSize)
        out["capture_size"] = sizeObject(*captureSize);
    json feeds = json::object();
    if (screenFeedFrames)
        feeds["screen"] = *screenFeedFrames;
    if (alphaFeedFrames)
        feeds["alpha"] = *alphaFeedFrames;
    if (cameraFeedFrames)
        feeds["camera"] = *cameraFeedFrames;
    // The key is left out altogether when no feed has a count, so a reader never meets an empty
    // object.
    if (!feeds.empty())
        out["feed_frames"] = std::move(feeds);
    json dropped = json::object();
    if (screenFeedDroppedFrames)
        dropped["screen"] = *screenFeedDroppedFrames;
    if (alphaFeedDroppedFrames)
        dropped["alpha"] = *alphaFeedDroppedFrames;
    if (cameraFeedDroppedFrames)
        dropped["camera"] = *cameraFeedDroppedFrames;
    if (!dropped.empty())
        out["feed_dropped_frames"] = std::move(dropped);
    return out;
}

QString RecordingQualityEventPayload::propertyString() const
{
    const RecordingQualityReport& r = report;
    const double achieved = r.recordedSeconds > 0 ? double(r.framesWritten) / r.recordedSeconds : 0.0;
    // The order is the format: a field moved or inserted shifts the meaning of those after it. The
    // second field is always "na".
    const QStringList fields = {
        recordingKey,
        QStringLiteral("na"),
        QString::number(r.framesWritten),
        QString::number(r.droppedTicks),
        QString::asprintf("%.1f", achieved),
        QString::asprintf("%.1f", r.targetFrameRate),
        r.stalled ? QStringLiteral("1") : QStringLiteral("0"),
        rawValue(r.mode),
        r.captureSize ? sizeText(*r.captureSize) : QStringLiteral("na"),
        sizeText(r.canvasSize),
        r.cursorGate,
        r.wasStreamed ? QStringLiteral("1") : QStringLiteral("0"),
        countText(r.screenFeedFrames),
        countText(r.alphaFeedFrames),
        countText(r.cameraFeedFrames),
        r.machine.model,
        r.machine.chip,
        QString::number(r.machine.memoryGB),
    };
    // Each field is cleaned before joining; cleaning the joined text would turn the separators
    // into underscores too.
    QStringList safe;
    for (const QString& f : fields)
        safe << safeField(f);
    return safe.join(QLatin1Char('-'));
}

} // namespace orvel
