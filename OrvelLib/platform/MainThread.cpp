#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace orvel {

namespace {

// Qt's event queue hands a queued call to the main thread, and drops the call's last reference on
// whichever thread comes second, inside its own library where a thread sanitizer sees neither: it
// would take the main thread's run of the work and the poster's freeing of it for a race. These
// marks tell it the order Qt keeps; in other builds they are nothing.
#if defined(__SANITIZE_THREAD__)
void handOver(void* key) { __tsan_release(key); }
void takeOver(void* key) { __tsan_acquire(key); }
#else
void handOver(void*) {}
void takeOver(void*) {}
#endif

// The queued call: the work runs after the post and before the call is freed, wherever that is.
struct MainCall {
    std::shared_ptr<std::function<void()>> work;

    MainCall(std::shared_ptr<std::function<void()>> w) : work(std::move(w)) {}
    MainCall(MainCall&&) = default;
    MainCall(const MainCall&) = default;
    MainCall& operator=(MainCall&&) = default;
    MainCall& operator=(const MainCall&) = default;
    ~MainCall()
    {
        if (work)
            takeOver(work.get());
    }
    void operator()() const
    {
        takeOver(work.get());
        (*work)();
        handOver(work.get());
    }
};

} // namespace

bool isMainThread()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void runOnMain(std::function<void()> work)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return;  // no event loop: nothing could ever run it
    auto shared = std::make_shared<std::function<void()>>(std::move(work));
    handOver(shared.get());
    QMetaObject::invokeMethod(app, MainCall(std::move(shared)), Qt::QueuedConnection);
}

void runOnMainSync(const std::function<void()>& work)
{
    if (isMainThread()) {
        work();
        return;
    }
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    const void* key = &work;
    handOver(const_cast<void*>(key));
    QMetaObject::invokeMethod(app, [&] {
        takeOver(const_cast<void*>(key));
        work();
        handOver(const_cast<void*>(key));
    }, Qt::BlockingQueuedConnection);
    takeOver(const_cast<void*>(key));
}

} // namespace orvel
