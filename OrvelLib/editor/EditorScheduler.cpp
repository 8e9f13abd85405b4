/*
 * Runs delayed and queued calls on the Qt event loop. m_timers holds just the calls still pending,
 * so firing and cancelling both start by looking the handle up there.
 */
#include "editor/EditorScheduler.h"

#include <QPointer>
#include <QTimer>

#include <cmath>

namespace orvel {

QtEditorScheduler::QtEditorScheduler(QObject* parent)
    : QObject(parent)
{ }

QtEditorScheduler::~QtEditorScheduler()
{
    for (auto& [handle, timer] : m_timers)
        delete timer;
}

EditorScheduler::Handle QtEditorScheduler::after(double seconds, std::function<void()> fn)
{
    const Handle handle = m_next++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // Negative and non-finite delays become 0 ms; 0.5 s becomes 500.
    const double ms = std::isfinite(seconds) ? std::max(0.0, seconds * 1000.0) : 0.0;
    timer->setInterval(static_cast<int>(std::lround(ms)));
    connect(timer, &QTimer::timeout, this, [this, handle, fn = std::move(fn)] {
        auto it = m_timers.find(handle);
        if (it == m_timers.end())
            return;
        // The timer is still emitting, so its deletion waits. The entry goes before fn runs, so fn
        // may cancel its own handle harmlessly.
        it->second->deleteLater();
        m_timers.erase(it);
        fn();
    });
    m_timers.emplace(handle, timer);
    timer->start();
    return handle;
}

void QtEditorScheduler::cancel(Handle handle)
{
    auto it = m_timers.find(handle);
    if (it == m_timers.end())
        return;
    it->second->deleteLater();
    m_timers.erase(it);
}

void QtEditorScheduler::post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

} // namespace orvel
