#include "shell/FontPreloader.h"

#include "platform/PoolTask.h"

#include <QFont>
#include <QFontDatabase>
#include <QRawFont>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <mutex>

namespace orvel {

namespace {

// The faces the interface uses: the display face, the text face in its four weights, the
// reading face the teleprompter offers.
struct Face {
    const char* family;
    QFont::Weight weight;
};
constexpr Face faces[] = {
    {"Inter Display", QFont::Bold}, {"Inter Display", QFont::Normal}, {"Inter", QFont::Normal},
    {"Inter", QFont::Bold},         {"Inter", QFont::Medium},         {"Inter", QFont::DemiBold},
    {"OpenDyslexic", QFont::Normal},
};

std::mutex lock;
PoolTask<void> preload;
bool started = false;

PoolTask<void> ensureStarted()
{
    std::lock_guard guard(lock);
    if (!started) {
        started = true;
        preload = runInPool([] {
            for (const Face& face : faces) {
                QFont font(QString::fromLatin1(face.family), 12, face.weight);
                // Resolving the raw font loads the face's file; a family that is missing falls back.
                (void)QRawFont::fromFont(font);
            }
        });
    }
    return preload;
}

} // namespace

void FontPreloader::start()
{
    ensureStarted();
}

bool FontPreloader::isFinished()
{
    std::lock_guard guard(lock);
    return started && preload.isFinished();
}

void FontPreloader::waitForFinished()
{
    PoolTask<void> preloading;
    {
        std::lock_guard guard(lock);
        if (!started)
            return;
        preloading = preload;
    }
    preloading.waitForFinished();
}

QCoro::Task<> FontPreloader::waitUntilReady(std::chrono::milliseconds timeout)
{
    const PoolTask<void> preloading = ensureStarted();
    if (preloading.isFinished())
        co_return;
    QTimer timer;
    timer.setSingleShot(true);
    // The preload's end restarts the timer at zero, so one wait covers both ends.
    QTimer* const restart = &timer;
    preloading.then(&timer, [restart] { restart->start(0); });
    timer.start(timeout);
    co_await qCoro(&timer, &QTimer::timeout);
}

} // namespace orvel
