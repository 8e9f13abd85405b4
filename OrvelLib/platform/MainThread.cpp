#include "platform/MainThread.h"
#include "platform/PostedEvents.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <mutex>

#include <cstring>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
// The sanitizer's own annotations (its runtime exports them; no header declares them).
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

namespace orvel {

namespace {

// Qt's event queue hands an event to the main thread inside its own library, where a thread
// sanitizer cannot see it: without these marks it would take the main thread's reading of an
// event for a race with the poster's writing of it. In other builds they are nothing.
#if defined(__SANITIZE_THREAD__)
void handOverToMain(void* key) { __tsan_release(key); }
void takeOverOnMain(void* key) { __tsan_acquire(key); }
#else
void handOverToMain(void*) {}
void takeOverOnMain(void*) {}
#endif

// One call for the main thread. The event is ours until it is posted; Qt then delivers and deletes
// it on the main thread, so the poster never touches it again.
class MainCallEvent : public QEvent {
public:
    static QEvent::Type type()
    {
        static const auto t = QEvent::Type(QEvent::registerEventType());
        return t;
    }

    explicit MainCallEvent(std::function<void()> work) : QEvent(type()), m_work(std::move(work)) {}

    // A waiting caller's flag; set when the work has run, or when the event is dropped unrun (the
    // application gone), so that the caller never waits for nothing.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    explicit MainCallEvent(const std::function<void()>* work, Waiter* waiter)
        : QEvent(type()), m_borrowed(work), m_waiter(waiter) {}

    ~MainCallEvent() override
    {
        takeOverOnMain(this);
        finish();
    }

    void run()
    {
        takeOverOnMain(this);
        if (m_borrowed)
            (*m_borrowed)();
        else if (m_work)
            m_work();
        finish();
    }

private:
    void finish()
    {
        Waiter* const waiter = m_waiter;
        if (!waiter)
            return;
        m_waiter = nullptr;
        // Notified under the lock: the caller's waiter may be gone the moment the lock is free.
        std::lock_guard lock(waiter->mutex);
        waiter->finished = true;
        waiter->done.notify_all();
    }

    std::function<void()> m_work;
    const std::function<void()>* m_borrowed = nullptr;
    Waiter* m_waiter = nullptr;
};

// Lives on the main thread and runs the calls posted to it.
class MainCallReceiver : public QObject {
public:
    bool event(QEvent* e) override
    {
        takeOverOnMain(e);  // before the first read of it
        if (e->type() != MainCallEvent::type())
            return QObject::event(e);
        static_cast<MainCallEvent*>(e)->run();
        return true;
    }
};

MainCallReceiver* mainCallReceiver(QCoreApplication* app)
{
    // Made once, on whichever thread asks first, then moved to the application's thread; never
    // destroyed (calls may still be posted while the process exits).
    static MainCallReceiver* const r = [app] {
        auto* made = new MainCallReceiver;
        made->moveToThread(app->thread());
        return made;
    }();
    return r;
}

void postMainCall(QCoreApplication* app, MainCallEvent* event)
{
    handOverToMain(event);
    QCoreApplication::postEvent(mainCallReceiver(app), event);
}

} // namespace

void takeOverPostedEvent(QEvent* event)
{
    takeOverOnMain(event);
}

void readNativeEvent(const void* event, void* into, std::size_t size)
{
#if defined(__SANITIZE_THREAD__)
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    std::memcpy(into, event, size);
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#else
    std::memcpy(into, event, size);
#endif
}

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
    postMainCall(app, new MainCallEvent(std::move(work)));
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
    MainCallEvent::Waiter waiter;
    postMainCall(app, new MainCallEvent(&work, &waiter));
    std::unique_lock lock(waiter.mutex);
    waiter.done.wait(lock, [&] { return waiter.finished; });
}

} // namespace orvel
