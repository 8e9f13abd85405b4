/*
 * Runs one PulseAudio connection on a threaded main loop and turns the library's asynchronous
 * requests into blocking calls. A public operation goes through withConnection, which locks the
 * loop, connects if needed and runs a closure; the closure starts a request and sleeps in
 * waitForOperation until a callback on the loop thread signals it. Change events travel the other
 * way: the subscription callback runs on the loop thread and passes them through dispatchChange to
 * the registered handlers. The loop lock guards the context and the query structs on callers'
 * stacks, while a separate mutex guards the handler map.
 */
#include "platform/audio/PulseContext.h"

#include "platform/AppIdentity.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// Waits, with the loop locked, until the operation has ended (done, or cancelled with the
// connection). The operation's state callback wakes the waiter.
bool waitForOperation(pa_threaded_mainloop* loop, pa_operation* op)
{
    // The library returns no operation when a request could not even be sent, for instance on a
    // dead context.
    if (!op)
        return false;
    pa_operation_set_state_callback(
        op, [](pa_operation*, void* ud) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ud), 0); },
        loop);
    // The wait releases the loop lock while it sleeps, which is what lets the loop thread run the
    // callbacks. One signal wakes every waiter on this loop, so each wake-up has to check its own
    // operation again.
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(loop);
    // Read before the unref, which may free the operation.
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
}

PulseSourceInfo makeInfo(const pa_source_info* i)
{
    PulseSourceInfo info;
    info.index = i->index;
    info.name = QString::fromUtf8(i->name ? i->name : "");
    info.description = QString::fromUtf8(i->description ? i->description : "");
    if (info.description.isEmpty())
        info.description = info.name;
    // A plain input has no sink behind it and carries the invalid index here.
    info.isMonitor = i->monitor_of_sink != PA_INVALID_INDEX;
    info.channels = i->sample_spec.channels;
    info.sampleRate = i->sample_spec.rate;
    return info;
}

// Collects the replies of one source request. The two vectors grow together, so equal positions
// describe the same source. It lives on the stack of the caller, which must therefore stay in
// waitForOperation until the request has ended.
struct SourceQuery {
    pa_threaded_mainloop* loop = nullptr;
    std::vector<PulseSourceInfo> list;
    std::vector<pa_cvolume> volumes;
};

void sourceInfoCallback(pa_context*, const pa_source_info* i, int eol, void* ud)
{
    auto* q = static_cast<SourceQuery*>(ud);
    // The library calls this once per source with eol at 0, then a last time with a non-zero eol
    // and no source: positive at the end of the list, negative on an error such as an unknown
    // name.
    if (eol == 0 && i) {
        q->list.push_back(makeInfo(i));
        q->volumes.push_back(i->volume);
    }
    if (eol != 0)
        pa_threaded_mainloop_signal(q->loop, 0);
}

struct NamedSource {
    PulseSourceInfo info;
    pa_cvolume volume;
};

// The named source and its volume; call with the loop locked and the context connected.
std::optional<NamedSource> querySource(pa_threaded_mainloop* loop, pa_context* c, const QByteArray& name)
{
    SourceQuery q{loop, {}, {}};
    // An unknown name still ends the operation as done, so the empty list is what tells that
    // nothing was found.
    if (!waitForOperation(loop, pa_context_get_source_info_by_name(c, name.constData(), &sourceInfoCallback, &q))
        || q.list.empty() || q.volumes.empty())
        return std::nullopt;
    return NamedSource{q.list.front(), q.volumes.front()};
}

// Sets the named source's volume; true when the server accepted it. Same locking as querySource.
bool setVolume(pa_threaded_mainloop* loop, pa_context* c, const QByteArray& name, const pa_cvolume& cv)
{
    struct Result {
        pa_threaded_mainloop* loop;
        bool success = false;
    } r{loop};
    auto cb = [](pa_context*, int success, void* ud) {
        auto* r = static_cast<Result*>(ud);
        r->success = success != 0;
        pa_threaded_mainloop_signal(r->loop, 0);
    };
    // A finished operation only means that the server answered; the flag set by the callback tells
    // whether it agreed.
    return waitForOperation(loop, pa_context_set_source_volume_by_name(c, name.constData(), &cv, cb, &r))
        && r.success;
}

} // namespace

PulseContext& PulseContext::shared()
{
    // Never destroyed: playback and capture threads may still lock the loop while the process
    // exits, and a loop freed by a static destructor aborts them in PulseAudio's mutex.
    static PulseContext* const instance = new PulseContext;
    return *instance;
}

// Starts the loop thread but does not connect; the first operation does that. If the loop cannot
// be created or started, m_mainloop stays null and the operations report failure instead of
// blocking.
PulseContext::PulseContext()
{
    m_mainloop = pa_threaded_mainloop_new();
    if (m_mainloop) {
        pa_threaded_mainloop_set_name(m_mainloop, "orvel-pulse");
        if (pa_threaded_mainloop_start(m_mainloop) < 0) {
            pa_threaded_mainloop_free(m_mainloop);
            m_mainloop = nullptr;
        }
    }
}

PulseContext::~PulseContext()
{
    if (!m_mainloop)
        return;
    pa_threaded_mainloop_lock(m_mainloop);
    disconnectLocked();
    pa_threaded_mainloop_unlock(m_mainloop);
    // Stopping joins the loop thread, which may need the lock to finish, so the lock has to be
    // released first.
    pa_threaded_mainloop_stop(m_mainloop);
    pa_threaded_mainloop_free(m_mainloop);
}

void PulseContext::lock()
{
    if (m_mainloop)
        pa_threaded_mainloop_lock(m_mainloop);
}

void PulseContext::unlock()
{
    if (m_mainloop)
        pa_threaded_mainloop_unlock(m_mainloop);
}

// Blocking on the loop's own thread would wait for callbacks that only this thread can run, so the
// synchronous calls use this to refuse.
bool PulseContext::inLoopThread() const
{
    return m_mainloop && pa_threaded_mainloop_in_thread(m_mainloop);
}

// Carries no state itself: it wakes connectLocked, which reads the context's state again.
void PulseContext::contextStateCallback(pa_context*, void* userdata)
{
    auto* self = static_cast<PulseContext*>(userdata);
    pa_threaded_mainloop_signal(self->m_mainloop, 0);
}

// Copies the handler pointers under the mutex and calls them after releasing it, so a handler may
// unsubscribe without deadlocking. The shared pointers keep a handler alive through its call even
// if it is removed meanwhile.
void PulseContext::dispatchChange(ChangeKind kind)
{
    std::vector<std::shared_ptr<ChangeHandler>> handlers;
    {
        std::lock_guard lock(m_handlersMutex);
        for (auto& [token, handler] : m_handlers)
            handlers.push_back(handler);
    }
    for (auto& h : handlers)
        (*h)(kind);
}

// Needs the loop locked and a caller off the loop thread, since it waits. It reuses a working
// context, and replaces a failed one, which is how a lost connection comes back.
bool PulseContext::connectLocked()
{
    // The context may still be connecting on behalf of another thread, because that thread's wait
    // released the lock; then this caller waits for the same attempt.
    if (m_context) {
        for (;;) {
            const auto state = pa_context_get_state(m_context);
            if (state == PA_CONTEXT_READY)
                return true;
            if (!PA_CONTEXT_IS_GOOD(state))
                break;
            pa_threaded_mainloop_wait(m_mainloop);
        }
        disconnectLocked();
    }
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Tavimo");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, AppIdentity::current().bundleIdentifier.toUtf8().constData());
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_mainloop), "Tavimo", props);
    pa_proplist_free(props);
    if (!m_context)
        return false;
    pa_context_set_state_callback(m_context, &PulseContext::contextStateCallback, this);
    // Without autospawn, a missing server makes the connection fail rather than launching a
    // daemon.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        disconnectLocked();
        return false;
    }
    for (;;) {
        const auto state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            disconnectLocked();
            return false;
        }
        pa_threaded_mainloop_wait(m_mainloop);
    }
    // The type packs two fields: the facility in the low bits and the event above them. A removed
    // source arrives as 0x21, which splits into facility 0x01 (source) and event 0x20 (remove),
    // and is sent on as sourceRemoved.
    pa_context_set_subscribe_callback(
        m_context,
        [](pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata) {
            auto* self = static_cast<PulseContext*>(userdata);
            const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            const int event = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
            if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
                self->dispatchChange(ChangeKind::serverChanged);
            else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE)
                self->dispatchChange(event == PA_SUBSCRIPTION_EVENT_NEW      ? ChangeKind::sourceAdded
                                         : event == PA_SUBSCRIPTION_EVENT_REMOVE ? ChangeKind::sourceRemoved
                                                                                 : ChangeKind::sourceChanged);
        },
        this);
    // The subscription belongs to the context, so it is made again for every new connection. Its
    // outcome does not decide the return value: queries work without it.
    pa_operation* op = pa_context_subscribe(
        m_context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
        [](pa_context*, int, void* ud) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ud), 0); },
        m_mainloop);
    waitForOperation(m_mainloop, op);
    return true;
}

// Clears the callbacks first so that the disconnect does not call back into this object. The null
// pointer left behind makes the next connectLocked start afresh.
void PulseContext::disconnectLocked()
{
    if (!m_context)
        return;
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
}

// The lock is released before the pointer is returned, so callers take lock() again before they
// use it, as the streams do in start().
pa_context* PulseContext::readyContext()
{
    if (!m_mainloop || inLoopThread())
        return nullptr;
    pa_threaded_mainloop_lock(m_mainloop);
    const bool ok = connectLocked();
    pa_context* c = ok ? m_context : nullptr;
    pa_threaded_mainloop_unlock(m_mainloop);
    return c;
}

bool PulseContext::isAvailable()
{
    return readyContext() != nullptr;
}

// The closure runs on the calling thread. The result tells only whether it ran, so callers bring
// their own outcome out through captured variables.
bool PulseContext::withConnection(const std::function<void(pa_context*)>& work)
{
    if (!m_mainloop || inLoopThread())
        return false;
    pa_threaded_mainloop_lock(m_mainloop);
    const bool connected = connectLocked();
    if (connected)
        work(m_context);
    pa_threaded_mainloop_unlock(m_mainloop);
    return connected;
}

// No value means no connection or a cancelled request, as distinct from an empty list.
std::optional<std::vector<PulseSourceInfo>> PulseContext::sources()
{
    std::optional<std::vector<PulseSourceInfo>> result;
    withConnection([&](pa_context* c) {
        SourceQuery q{m_mainloop, {}, {}};
        if (waitForOperation(m_mainloop, pa_context_get_source_info_list(c, &sourceInfoCallback, &q)))
            result = std::move(q.list);
    });
    return result;
}

std::optional<PulseSourceInfo> PulseContext::sourceByName(const QString& name)
{
    std::optional<PulseSourceInfo> result;
    if (!name.isEmpty())
        withConnection([&](pa_context* c) {
            if (auto source = querySource(m_mainloop, c, name.toUtf8()))
                result = source->info;
        });
    return result;
}

std::optional<QString> PulseContext::defaultSourceName()
{
    struct Query {
        pa_threaded_mainloop* loop;
        std::optional<QString> name;
    } q{m_mainloop, std::nullopt};
    withConnection([&](pa_context* c) {
        auto cb = [](pa_context*, const pa_server_info* i, void* ud) {
            auto* q = static_cast<Query*>(ud);
            // A null or empty name counts as no default source.
            if (i && i->default_source_name && *i->default_source_name)
                q->name = QString::fromUtf8(i->default_source_name);
            pa_threaded_mainloop_signal(q->loop, 0);
        };
        waitForOperation(m_mainloop, pa_context_get_server_info(c, cb, &q));
    });
    return q.name;
}

std::optional<float> PulseContext::sourceVolume(const QString& name)
{
    std::optional<float> result;
    if (!name.isEmpty())
        withConnection([&](pa_context* c) {
            if (auto source = querySource(m_mainloop, c, name.toUtf8()); source && pa_cvolume_valid(&source->volume)) {
                // PA_VOLUME_NORM (65536) is 100 %. Two channels at 32768 and 65536 average 49152,
                // which gives 0.75; a boost to 98304 gives 1.5 and is clamped to 1.
                const double avg = double(pa_cvolume_avg(&source->volume)) / double(PA_VOLUME_NORM);
                result = float(std::clamp(avg, 0.0, 1.0));
            }
        });
    return result;
}

bool PulseContext::setSourceVolume(const QString& name, float volume)
{
    // NaN would pass through the clamp and has no meaningful rounding to an integer.
    if (name.isEmpty() || !std::isfinite(volume))
        return false;
    const float v = std::clamp(volume, 0.0f, 1.0f);
    bool ok = false;
    withConnection([&](pa_context* c) {
        const QByteArray n = name.toUtf8();
        // The source is queried first because the volume needs its channel count; an unknown name
        // leaves the result false. A scalar of 0.5 becomes 32768 on each channel.
        if (auto source = querySource(m_mainloop, c, n)) {
            pa_cvolume cv;
            pa_cvolume_set(&cv, std::max<uint8_t>(1, source->info.channels),
                           pa_volume_t(std::lround(double(v) * PA_VOLUME_NORM)));
            ok = setVolume(m_mainloop, c, n, cv);
        }
    });
    return ok;
}

PulseContext::Token PulseContext::subscribe(ChangeHandler handler)
{
    Token token;
    {
        std::lock_guard lock(m_handlersMutex);
        token = m_nextToken++;
        m_handlers.emplace(token, std::make_shared<ChangeHandler>(std::move(handler)));
    }
    // Called after the mutex is released: the loop thread takes that mutex in dispatchChange while
    // holding the loop lock, so waiting for the loop with the mutex held could deadlock. If no
    // server answers, the handler stays registered and gets events once a later operation
    // connects.
    readyContext();  // events flow only once connected
    return token;
}

// Does not wait for a dispatch under way, so the handler may still run once after this returns,
// and what it captures must last that long. An unknown token is ignored.
void PulseContext::unsubscribe(Token token)
{
    std::lock_guard lock(m_handlersMutex);
    m_handlers.erase(token);
}

} // namespace orvel
