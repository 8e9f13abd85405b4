#include "platform/input/GlobalInputMonitor.h"

#include "platform/Logger.h"
#include "platform/MainThread.h"
#include "platform/input/HostClock.h"
#include "platform/x11/X11Connection.h"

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

} // namespace

struct GlobalInputMonitor::Reader {
    std::unique_ptr<X11Connection> x;
    uint8_t xiOpcode = 0;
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
        if (m_monitors.erase(token) && m_monitors.empty()) {
            reader = std::move(m_reader);
            m_listening = false;
        }
    }
    // Joined outside the lock: the reader thread takes it to deliver.
    stop(std::move(reader));
}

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
    conn->xiOpcode = ext->major_opcode;
    auto* version = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
    const bool ok = version && version->major_version >= 2;
    std::free(version);
    if (!ok) {
        logger().warning(QStringLiteral("Global input unavailable: XInput 2 is not supported"));
        return false;
    }
    struct {
        xcb_input_event_mask_t head;
        uint32_t bits;
    } mask;
    mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    mask.head.mask_len = 1;
    mask.bits = XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE
        | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS;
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
    Reader* reader = conn.get();
    m_reader = std::move(conn);
    m_listening = true;
    reader->thread = std::thread([this, reader] { run(reader); });
    return true;
}

void GlobalInputMonitor::stop(std::unique_ptr<Reader> reader)
{
    if (!reader)
        return;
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
    for (;;) {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            const double arrival = HostClock::now();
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
                        event.timestamp = HostClock::fromServerTime(time, arrival);
                        if (*type != EventType::keyDown) {
                            auto* p
                                = xcb_query_pointer_reply(c, xcb_query_pointer(c, conn->x->root()), nullptr);
                            if (p && p->same_screen)
                                event.location = PointD { double(p->root_x), double(p->root_y) };
                            std::free(p);
                        }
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
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents & POLLIN)
            return;
    }
}

void GlobalInputMonitor::deliver(const Event& event)
{
    std::vector<std::pair<Token, std::shared_ptr<Handler>>> targets;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [token, m] : m_monitors) {
            if (m.mask & Mask(event.type))
                targets.emplace_back(token, m.handler);
        }
    }
    for (auto& [token, handler] : targets) {
        runOnMain([this, token, handler, event] {
            // A monitor removed after the event was read gets nothing.
            {
                std::lock_guard lock(m_mutex);
                if (!m_monitors.count(token))
                    return;
            }
            (*handler)(event);
        });
    }
}

} // namespace orvel
