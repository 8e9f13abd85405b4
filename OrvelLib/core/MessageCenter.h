#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <vector>

namespace orvel {

// Typed app-wide messages. A message's type is its identity and its fields its payload. Messages
// are delivered on the main thread: a post from any other thread is forwarded there first.
class MessageCenter {
public:
    using Token = std::uint64_t;

    static MessageCenter& defaultCenter();

    template <typename M>
    Token observe(std::function<void(const M&)> handler)
    {
        return addObserver(std::type_index(typeid(M)),
                           [h = std::move(handler)](const void* m) { h(*static_cast<const M*>(m)); });
    }

    template <typename M>
    void post(const M& message)
    {
        auto shared = std::make_shared<M>(message);
        deliver(std::type_index(typeid(M)), std::shared_ptr<const void>(shared, shared.get()));
    }

    void remove(Token token);

private:
    using Erased = std::function<void(const void*)>;
    Token addObserver(std::type_index type, Erased handler);
    void deliver(std::type_index type, std::shared_ptr<const void> message);
    void deliverOnMain(std::type_index type, const void* message);

    std::mutex m_mutex;
    Token m_nextToken = 1;
    struct Entry {
        Token token;
        std::shared_ptr<Erased> handler;
    };
    std::map<std::type_index, std::vector<Entry>> m_observers;
};

// Ends its observation when destroyed; what components keep for the life of an observation.
class MessageObservation {
public:
    MessageObservation() = default;
    explicit MessageObservation(MessageCenter::Token token, MessageCenter* center = &MessageCenter::defaultCenter())
        : m_token(token), m_center(center) {}
    MessageObservation(MessageObservation&& o) noexcept { *this = std::move(o); }
    MessageObservation& operator=(MessageObservation&& o) noexcept
    {
        if (this != &o) {
            reset();
            m_token = o.m_token;
            m_center = o.m_center;
            o.m_token = 0;
        }
        return *this;
    }
    ~MessageObservation() { reset(); }
    void reset()
    {
        if (m_token && m_center)
            m_center->remove(m_token);
        m_token = 0;
    }
    bool isActive() const { return m_token != 0; }

private:
    MessageCenter::Token m_token = 0;
    MessageCenter* m_center = nullptr;
};

} // namespace orvel
