/*
 * Turns raw XInput2 button, scroll and key events into handler calls on the main thread. The first
 * monitor opens a private connection and starts a reader thread; removing the last one wakes that
 * thread, joins it and closes the connection. The reader stamps an event, asks the server which
 * windows hold the pointer or the focus, drops the event if they belong to this process and hands
 * the rest to deliver. The mutex guards the monitor map shared by both threads, and is held
 * neither while joining nor while a handler runs.
 */
#include "platform/input/GlobalInputMonitor.h"

#include "platform/Logger.h"
#include "platform/MainThread.h"
#include "platform/input/HostClock.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11WindowStack.h"

#include <xcb/xinput.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace orvel {

namespace {

const Logger& logger()
{
    static const Logger log = makeLogger(QStringLiteral("GlobalInputMonitor"));
    return log;
}

// Bounds both window walks to nine windows (depth 0 to 8), so a deep window tree cannot make one
// event cost an unlimited number of round trips.
constexpr int kDeepestWindow = 8;

// Whether one of the windows names this process in _NET_WM_PID: its own top-level, or the window
// manager's frame around it (a frame names no process, the client inside it does).
bool namesThisProcess(X11Connection& x, const std::vector<xcb_window_t>& windows)
{
    // With no window to ask about, as over the bare root, the input counts as another program's.
    if (windows.empty())
        return false;
    const int32_t self = int32_t(::getpid());
    for (const std::optional<int32_t>& pid : x.processesNamedBy(windows))
        if (pid && *pid == self)
            return true;
    return false;
}

// The windows holding the pointer, from the root's child down to the deepest one.
std::vector<xcb_window_t> windowsUnderPointer(X11Connection& x, std::optional<PointD>* location)
{
    xcb_connection_t* c = x.connection();
    std::vector<xcb_window_t> chain;
    xcb_window_t at = x.root();
    for (int depth = 0; depth <= kDeepestWindow && at != XCB_WINDOW_NONE; ++depth) {
        auto* p = xcb_query_pointer_reply(c, xcb_query_pointer(c, at), nullptr);
        if (!p)
            break;
        // Only the first query, made on the root, needs to fill in the position; the deeper ones
        // serve to find the next child.
        if (depth == 0 && location && p->same_screen)
            *location = PointD { double(p->root_x), double(p->root_y) };
        const bool sameScreen = p->same_screen;
        at = p->child;
        std::free(p);
        if (!sameScreen)
            break;
        if (at != XCB_WINDOW_NONE)
            chain.push_back(at);
    }
    return chain;
}

// The window with the keyboard focus and its ancestors below the root; with the focus following
// the pointer, the windows under the pointer.
std::vector<xcb_window_t> windowsWithFocus(X11Connection& x)
{
    xcb_connection_t* c = x.connection();
    auto* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    if (!focus)
        return {};
    xcb_window_t at = focus->focus;
    std::free(focus);
    // This focus value is a marker and not a window id, so it must not enter the climb below. A
    // focus of none skips the loop and gives an empty chain.
    if (at == XCB_INPUT_FOCUS_POINTER_ROOT)
        return windowsUnderPointer(x, nullptr);
    std::vector<xcb_window_t> chain;
    // The focus can sit on an inner window that names no process, so the climb goes on to the
    // top-level window and its frame, stopping before the root.
    for (int depth = 0; depth <= kDeepestWindow && at != XCB_WINDOW_NONE && at != x.root(); ++depth) {
        chain.push_back(at);
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, at), nullptr);
        if (!tree)
            break;
        at = tree->parent;
        std::free(tree);
    }
    return chain;
}

} // namespace

// Everything the reader thread uses. It is built completely before the thread starts and freed
// only after the join, so its fields need no lock.
struct GlobalInputMonitor::Reader {
    std::unique_ptr<X11Connection> x;
    uint8_t xiOpcode = 0;
    // The thread polls end 0 and stop writes to end 1.
    int wakePipe[2] = { -1, -1 };
    std::thread thread;
};

GlobalInputMonitor& GlobalInputMonitor::shared()
{
    static GlobalInputMonitor* instance = new GlobalInputMonitor(); // lives for the process
    return *instance;
}

GlobalInputMonitor::~GlobalInputMonitor()
{
    stop(std::move(m_reader));
}

GlobalInputMonitor::Token GlobalInputMonitor::addGlobalMonitor(Mask mask, Handler handler)
{
    std::lock_guard lock(m_mutex);
    // A failed start returns 0 without using up a token; real tokens count from 1.
    if (!m_listening && !startLocked())
        return 0;
    const Token token = m_nextToken++;
    m_monitors[token] = { mask, std::make_shared<Handler>(std::move(handler)) };
    return token;
}

void GlobalInputMonitor::removeMonitor(Token token)
{
    std::unique_ptr<Reader> reader;
    {
        std::lock_guard lock(m_mutex);
        // An unknown token, 0 included, erases nothing and so cannot shut the reader down. Moving
        // the reader out and clearing the flag under one lock lets a later addGlobalMonitor start
        // a fresh reader even while this one is still being joined.
        if (m_monitors.erase(token) && m_monitors.empty()) {
            reader = std::move(m_reader);
            m_listening = false;
        }
    }
    // Joined outside the lock: the reader thread takes it to deliver.
    stop(std::move(reader));
}

// Needs m_mutex held by the caller. Members are set only once every step has succeeded; on an
// early return the local Reader goes away and its connection with it.
bool GlobalInputMonitor::startLocked()
{
    auto conn = std::make_unique<Reader>();
    conn->x = X11Connection::open();
    if (!conn->x || !conn->x->screen()) {
        logger().warning(QStringLiteral("Global input unavailable: no X display"));
        return false;
    }
    xcb_connection_t* c = conn->x->connection();
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id);
    if (!ext || !ext->present) {
        logger().warning(QStringLiteral("Global input unavailable: the X server has no XInput extension"));
        return false;
    }
    // The server assigns extension opcodes at run time; run compares this one to tell XInput
    // events from those of other extensions.
    conn->xiOpcode = ext->major_opcode;
    auto* version = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
    const bool ok = version && version->major_version >= 2;
    std::free(version);
    if (!ok) {
        logger().warning(QStringLiteral("Global input unavailable: XInput 2 is not supported"));
        return false;
    }
    // The request expects the mask words straight after the header, so the two are laid out
    // together; mask_len counts 32-bit words, here one.
    struct {
        xcb_input_event_mask_t head;
        uint32_t bits;
    } mask;
    // Listening to the master devices reports an input once, not again for the physical device
    // behind it.
    mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    mask.head.mask_len = 1;
    mask.bits = XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE
        | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS;
    // The checked form waits for the server's verdict, so a refused selection fails the start
    // instead of leaving a silent monitor.
    xcb_generic_error_t* error
        = xcb_request_check(c, xcb_input_xi_select_events_checked(c, conn->x->root(), 1, &mask.head));
    if (error) {
        std::free(error);
        logger().warning(QStringLiteral("Global input unavailable: selecting raw events failed"));
        return false;
    }
    xcb_flush(c);
    if (pipe2(conn->wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        logger().warning(QStringLiteral("Global input unavailable: no wake-up pipe"));
        return false;
    }
    // Moving the unique_ptr does not move the Reader, so this pointer stays good for the thread.
    Reader* reader = conn.get();
    m_reader = std::move(conn);
    m_listening = true;
    // The caller still holds the mutex, so an event read at once waits in deliver until the new
    // monitor is in the map.
    reader->thread = std::thread([this, reader] { run(reader); });
    return true;
}

void GlobalInputMonitor::stop(std::unique_ptr<Reader> reader)
{
    if (!reader)
        return;
    // The order matters: the byte ends the poll, the join waits for run to return, and only then
    // may the descriptors it polls be closed.
    const char byte = 1;
    (void)!write(reader->wakePipe[1], &byte, 1);
    if (reader->thread.joinable())
        reader->thread.join();
    close(reader->wakePipe[0]);
    close(reader->wakePipe[1]);
    // Closing the connection drops the event selection with it.
    reader.reset();
}

void GlobalInputMonitor::run(Reader* conn)
{
    const int wakeFd = conn->wakePipe[0];
    xcb_connection_t* c = conn->x->connection();
    pollfd fds[2] = { { xcb_get_file_descriptor(c), POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
    bool pressWentToUs[2] = { false, false }; // left, right
    for (;;) {
        // Events are drained before polling because the window queries below can pull further
        // events into XCB's queue while reading their replies; the socket would then look idle
        // although events are waiting.
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            // Taken before the window queries, so their round trips do not add to the event's
            // apparent age.
            const double arrival = HostClock::now();
            // The top bit only marks events sent by a client, so it is masked off before
            // comparing.
            if ((ev->response_type & 0x7f) == XCB_GE_GENERIC) {
                auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(ev);
                if (ge->extension == conn->xiOpcode) {
                    std::optional<EventType> type;
                    uint32_t time = 0;
                    if (ge->event_type == XCB_INPUT_RAW_KEY_PRESS) {
                        // Only the time of a key press is kept, never which key it was.
                        time = reinterpret_cast<xcb_input_raw_key_press_event_t*>(ev)->time;
                        type = EventType::keyDown;
                    } else if (ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS
                        || ge->event_type == XCB_INPUT_RAW_BUTTON_RELEASE) {
                        auto* b = reinterpret_cast<xcb_input_raw_button_press_event_t*>(ev);
                        const bool press = ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS;
                        time = b->time;
                        // X numbers the buttons 1 left, 2 middle, 3 right, and 4 to 7 for
                        // scrolling. Middle leaves the type empty, and scroll releases are ignored
                        // so that one notch gives one event.
                        if (b->detail == 1)
                            type = press ? EventType::leftMouseDown : EventType::leftMouseUp;
                        else if (b->detail == 3)
                            type = press ? EventType::rightMouseDown : EventType::rightMouseUp;
                        else if (b->detail >= 4 && b->detail <= 7 && press)
                            type = EventType::scrollWheel;
                    }
                    if (type) {
                        Event event;
                        event.type = *type;
                        // An arrival of 5.012 s with a server stamp of 5000 ms is 12 ms old and
                        // becomes 5.0 s.
                        event.timestamp = HostClock::fromServerTime(time, arrival);
                        // Raw events are the whole desktop's; what went to this program's own
                        // windows (the panel's buttons, strokes on the drawing overlay, typing in
                        // our fields) is not another program's input and is dropped.
                        // A release goes where its press went (the server's implicit grab),
                        // wherever the pointer is by then.
                        bool ours = false;
                        if (*type == EventType::keyDown) {
                            ours = namesThisProcess(*conn->x, windowsWithFocus(*conn->x));
                        } else {
                            const bool release = *type == EventType::leftMouseUp || *type == EventType::rightMouseUp;
                            // Raw events carry no root position, so this query supplies both the
                            // location and the window chain.
                            const std::vector<xcb_window_t> under = windowsUnderPointer(*conn->x, &event.location);
                            const size_t button = *type == EventType::leftMouseDown || *type == EventType::leftMouseUp ? 0 : 1;
                            if (release) {
                                // A press on our panel dragged onto another program sets the entry
                                // to true, so its release is dropped as well.
                                ours = pressWentToUs[button];
                            } else {
                                // While the drawing overlay holds the pointer, every press is its.
                                ours = X11WindowStack::holdsPointerGrab() || namesThisProcess(*conn->x, under);
                                // The index is 1 for a scroll too; without this test a scroll
                                // would overwrite the right button's entry.
                                if (*type != EventType::scrollWheel)
                                    pressWentToUs[button] = ours;
                            }
                        }
                        if (!ours)
                            deliver(event);
                    }
                }
            }
            std::free(ev);
        }
        if (xcb_connection_has_error(c)) {
            logger().error(QStringLiteral("Global input connection to the X server was lost"));
            return;
        }
        // A signal interrupting the poll just leads to another round; other failures end the
        // thread.
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents & POLLIN)
            return;
    }
}

void GlobalInputMonitor::deliver(const Event& event)
{
    // Handlers are collected under the lock and posted after it is released. The shared pointer
    // keeps a handler alive in a queued call even if its monitor is erased meanwhile.
    std::vector<std::pair<Token, std::shared_ptr<Handler>>> targets;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [token, m] : m_monitors) {
            // Types are single bits: a mask of 17 (leftMouseDown 1 and keyDown 16) takes keyDown
            // but not scrollWheel, 32.
            if (m.mask & Mask(event.type))
                targets.emplace_back(token, m.handler);
        }
    }
    for (auto& [token, handler] : targets) {
        runOnMain([this, token, handler, event] {
            // A monitor removed after the event was read gets nothing.
            {
                std::lock_guard lock(m_mutex);
                // The lock covers only this check, so a handler may itself add or remove monitors
                // without deadlocking.
                if (!m_monitors.count(token))
                    return;
            }
            (*handler)(event);
        });
    }
}

} // namespace orvel
