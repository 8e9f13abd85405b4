#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvel {

class X11Connection;

// Which X clients (connections) belong to given processes, by the server's own account: the
// X-Resource extension's client ids (QueryClientIds, each client's process id as the server knows
// it from its socket). A client's windows all have ids of its resource-id base, so a window is
// one of those processes' by its id alone, whatever the toolkit or the window manager says of
// it. Asked with each grab, among its other requests; used from one thread at a time.
class X11OwnClients {
public:
    explicit X11OwnClients(X11Connection& connection);

    // Whether the server answers QueryClientIds (X-Resource 1.2), and it is asked.
    bool available() const { return m_available && m_used; }
    // Not asked (a test of what a grab does on a server without the extension).
    void setUsed(bool used) { m_used = used; }
    uint32_t resourceMask() const { return m_mask; }
    // The client a resource id belongs to: its base.
    uint32_t baseOf(uint32_t id) const { return id & ~m_mask; }

    // A question sent: every client's process id.
    struct Query {
        unsigned int sequence = 0;
        bool sent = false;
    };
    Query ask();
    void drop(const Query& query);
    // The bases of the clients of those processes, sorted; none when the server did not answer.
    std::optional<std::vector<uint32_t>> take(const Query& query, const std::vector<int32_t>& processes);

private:
    X11Connection& m_conn;
    bool m_available = false;
    bool m_used = true;
    uint32_t m_mask = 0;
};

}  // namespace orvel
