#pragma once

#include "platform/Geometry.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace orvel {

// The still behind the zoom target picker: the recording's screen-only feed when one decodes,
// else the composite cropped to the captured content. Requests settle for 0.12 s (a burst costs
// one decode), decode off the main thread, and come back tagged with their key and generation. A
// decode already running when a newer request comes still delivers its frame (it is nearer than
// the old one while the new one decodes); a frame older than one already delivered is dropped.
class ZoomPickerStillLoader : public QObject {
    Q_OBJECT
public:
    static constexpr int debounceMs = 120;
    static constexpr int feedMaxSide = 640;
    static constexpr int croppedMaxSide = 1280;

    explicit ZoomPickerStillLoader(QObject* parent = nullptr);
    ~ZoomPickerStillLoader() override;

    // "<path>@<time>": a new key restarts the wait; the same key again changes nothing.
    static QString keyFor(const QString& videoPath, double time);
    void request(const QString& videoPath, std::optional<RectD> crop, double time);
    QString currentKey() const { return m_key; }
    quint64 generation() const { return m_generation; }
    // Decodes started (tests: a burst of requests starts one).
    int decodesStarted() const { return m_decodesStarted; }

    // Decodes one still now, on the calling thread; a null image when nothing decodes.
    static QImage generateThumbnail(const QString& videoPath, const std::optional<RectD>& crop, double time);
    static QImage extractFrame(const QString& path, const std::optional<RectD>& crop, double time, int maxSide);

Q_SIGNALS:
    // A started decode's still (null when none could be made), never older than the last one.
    void stillReady(const QImage& image, const QString& key);

private:
    void start();
    void deliver(const QImage& image, const QString& key, quint64 generation);

    QTimer m_debounce;
    QString m_key;
    QString m_path;
    std::optional<RectD> m_crop;
    double m_time = 0;
    quint64 m_generation = 0;
    quint64 m_deliveredGeneration = 0;
    int m_decodesStarted = 0;
    std::shared_ptr<std::atomic<bool>> m_alive;
};

} // namespace orvel
