#pragma once

#include "edit/PlaylistTimeMap.h"
#include "editor/PreviewComposition.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace orvel {

// Where filmstrip frames come from. One instance serves one generation on a worker thread,
// one request after another.
class FilmstripFrameSource {
public:
    virtual ~FilmstripFrameSource() = default;
    // A frame near the time (seconds), at most 160 x 90 pixels; none when it cannot be produced.
    virtual std::optional<QImage> frame(double seconds) = 0;
};


// The timeline's filmstrip: images sampled evenly over the recording, produced off the main
// thread and published in one step. Each request takes a new generation number; a result is
// published only while its number is still the newest, so a later request always wins.
class FilmstripThumbnails : public QObject {
    Q_OBJECT
public:
    static constexpr int maximumWidth = 160;
    static constexpr int maximumHeight = 90;

    explicit FilmstripThumbnails(QObject* parent = nullptr);
    ~FilmstripThumbnails() override;

    const QList<QImage>& images() const { return m_images; }
    bool isLoaded() const { return m_isLoaded; }
    int generation() const { return m_generation; }
    // Observers hear only of a list that differs from the current one.
    void setImages(QList<QImage> images);

    // The raw recording's frames (the platform's frame extractor unless a test replaces it).
    using RawSourceFactory = std::function<std::unique_ptr<FilmstripFrameSource>(const QString& path)>;
    void setRawSourceFactory(RawSourceFactory factory) { m_rawFactory = std::move(factory); }
    // The edited composition's frames, from the project's compositor (tests replace it).
    using ComposedSourceFactory = std::function<std::unique_ptr<FilmstripFrameSource>(const FilmstripRenderSource&)>;
    void setComposedSourceFactory(ComposedSourceFactory factory) { m_composedFactory = std::move(factory); }
    static std::unique_ptr<FilmstripFrameSource> composedFrames(const FilmstripRenderSource& source);

    // The first filmstrip, of the raw recording; nothing once one has been published.
    void loadIfNeeded(const QString& path, int count, double duration);
    // A new generation at once (earlier ones still running are dropped when they finish).
    void regenerate(const QString& path, const std::optional<FilmstripRenderSource>& source, int count,
        double duration);

    // One generation's frames: every time requested in order; a failed frame repeats the one
    // before it, or is an empty 160 x 90 image when it is the first.
    static QList<QImage> generate(FilmstripFrameSource* frames, const std::vector<double>& times);
    static std::vector<double> requestTimes(const std::optional<FilmstripRenderSource>& source, int count,
        double duration);

    // Blocks until every running generation has finished (tests, shutdown).
    void waitForIdle();

Q_SIGNALS:
    void imagesChanged();

private:
    void start(const QString& path, const std::optional<FilmstripRenderSource>& source, int count, double duration,
        int generation);
    void publish(int generation, QList<QImage> images);

    QList<QImage> m_images;
    bool m_isLoaded = false;
    int m_generation = 0;
    RawSourceFactory m_rawFactory;
    ComposedSourceFactory m_composedFactory;
    QThreadPool m_pool;
};

} // namespace orvel
