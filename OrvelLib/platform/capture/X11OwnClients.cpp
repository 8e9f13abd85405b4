/*
 * Asks the X server, through hand-built X-Resource requests, which client connections belong to
 * given processes. The constructor settles once whether the server can answer; ask then sends the
 * question without waiting, so it can travel beside other requests. Each sent query is owed one
 * take, which waits for the reply and picks out the matching clients, or one drop, which discards
 * it. Where the extension cannot be used, ask yields an unsent query, for which take returns
 * nullopt and drop does nothing.
 */
#include "platform/capture/X11OwnClients.h"

#include "platform/x11/X11Connection.h"

#include <xcb/xcbext.h>

#include <sys/uio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace orvel {

namespace {

// X-Resource as the protocol defines it (libxcb-res is not among the build's libraries): the
// extension's name, QueryVersion (0) and QueryClientIds (4) with their replies.
xcb_extension_t resourceExtension = {"X-Resource", 0};
constexpr uint8_t kQueryVersion = 0;
constexpr uint8_t kQueryClientIds = 4;
constexpr uint32_t kLocalClientPidMask = 1u << 1;

// The structs here mirror the wire layout byte for byte, so field order and padding must stay. xcb
// fills in major, minor and length when it sends a request.
struct QueryVersionRequest {
    uint8_t major;
    uint8_t minor;
    uint16_t length;
    uint8_t clientMajor;
    uint8_t clientMinor;
    uint8_t pad[2];
};
struct QueryVersionReply {
    uint8_t responseType;
    uint8_t pad0;
    uint16_t sequence;
    uint32_t length;
    uint16_t serverMajor;
    uint16_t serverMinor;
};
struct QueryClientIdsRequest {
    uint8_t major;
    uint8_t minor;
    uint16_t length;
    uint32_t specCount;
};
struct ClientIdSpec {
    uint32_t client;  // 0: every client
    uint32_t mask;
};
struct QueryClientIdsReply {
    uint8_t responseType;
    uint8_t pad0;
    uint16_t sequence;
    uint32_t length;
    uint32_t idCount;
    // Brings the fixed part to 32 bytes, the offset at which take starts reading ids.
    uint8_t pad1[20];
};
// Each id: its spec, the value's length in bytes and the value (CARD32s).
struct ClientIdValueHead {
    ClientIdSpec spec;
    uint32_t length;
};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

X11OwnClients::X11OwnClients(X11Connection& connection) : m_conn(connection), m_mask(connection.resourceMask())
{
    xcb_connection_t* c = m_conn.connection();
    // xcb caches and owns this data, so it is not freed here.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &resourceExtension);
    if (!ext || !ext->present)
        return;
    QueryVersionRequest request{};
    request.clientMajor = 1;
    request.clientMinor = 2;
    const xcb_protocol_request_t protocol{2, &resourceExtension, kQueryVersion, 0};
    // xcb_send_request uses the two entries before the pointer it is given, so parts[0] and
    // parts[1] are left to it. The protocol's count of 2 covers the request and its empty padding
    // entry.
    iovec parts[4];
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof(request);
    parts[3].iov_base = nullptr;
    parts[3].iov_len = 0;
    const unsigned int sequence = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &protocol);
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<QueryVersionReply, FreeDeleter> reply(
        static_cast<QueryVersionReply*>(xcb_wait_for_reply(c, sequence, &error)));
    std::free(error);
    // Version 1.2 brought QueryClientIds: 1.1 is refused, 1.2 and 2.0 pass. A failed request
    // leaves reply null and so counts as unavailable.
    m_available = reply && (reply->serverMajor > 1 || (reply->serverMajor == 1 && reply->serverMinor >= 2));
}

X11OwnClients::Query X11OwnClients::ask()
{
    if (!m_available)
        return {};
    xcb_connection_t* c = m_conn.connection();
    QueryClientIdsRequest request{};
    request.specCount = 1;
    ClientIdSpec spec{0, kLocalClientPidMask};
    const xcb_protocol_request_t protocol{4, &resourceExtension, kQueryClientIds, 0};
    iovec parts[6];
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof(request);
    parts[3].iov_base = nullptr;
    parts[3].iov_len = 0;
    parts[4].iov_base = &spec;
    parts[4].iov_len = sizeof(spec);
    parts[5].iov_base = nullptr;
    parts[5].iov_len = 0;
    return Query{xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &protocol), true};
}

void X11OwnClients::drop(const Query& query)
{
    if (query.sent)
        xcb_discard_reply(m_conn.connection(), query.sequence);
}

// An empty list means the server answered and no client matched; nullopt means there was no
// answer, so the two must not be treated alike.
std::optional<std::vector<uint32_t>> X11OwnClients::take(const Query& query, const std::vector<int32_t>& processes)
{
    if (!query.sent)
        return std::nullopt;
    xcb_connection_t* c = m_conn.connection();
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<QueryClientIdsReply, FreeDeleter> reply(
        static_cast<QueryClientIdsReply*>(xcb_wait_for_reply(c, query.sequence, &error)));
    std::free(error);
    if (!reply)
        return std::nullopt;
    // The ids follow the 32-byte header; length counts the 4-byte words after it.
    const auto* bytes = reinterpret_cast<const uint8_t*>(reply.get());
    const size_t size = 32 + size_t(reply->length) * 4;
    std::vector<uint32_t> bases;
    size_t at = 32;
    for (uint32_t i = 0; i < reply->idCount && at + sizeof(ClientIdValueHead) <= size; ++i) {
        ClientIdValueHead head;
        std::memcpy(&head, bytes + at, sizeof(head));
        at += sizeof(head);
        // A value running past the reply ends the walk, keeping the bases found so far.
        if (at + head.length > size)
            break;
        if ((head.spec.mask & kLocalClientPidMask) && head.length >= 4) {
            int32_t pid = 0;
            std::memcpy(&pid, bytes + at, sizeof(pid));
            if (std::find(processes.begin(), processes.end(), pid) != processes.end())
                bases.push_back(baseOf(head.spec.client));
        }
        // Values are padded to whole words: a length of 4 advances 4, a length of 5 advances 8. A
        // first id with a 4-byte pid moves at from 32 to 44 past its head, then to 48.
        at += (head.length + 3) / 4 * 4;
    }
    std::sort(bases.begin(), bases.end());
    bases.erase(std::unique(bases.begin(), bases.end()), bases.end());
    return bases;
}

}  // namespace orvel
