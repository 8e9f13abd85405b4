/*
 * Delivers typed messages to their observers on the main thread. A post made there runs the
 * handlers before it returns; from another thread it goes through runOnMain(). The mutex guards
 * the observer map and the token counter, and is never held while a handler runs, so handlers may
 * post, observe or remove.
 */
#include "core/MessageCenter.h"

#include "platform/MainThread.h"

namespace orvel {

MessageCenter& MessageCenter::defaultCenter()
{
    static MessageCenter center;
    return center;
}

MessageCenter::Token MessageCenter::addObserver(std::type_index type, Erased handler)
{
    std::lock_guard lock(m_mutex);
    // Counting starts at 1, which leaves 0 free to mean "no observation" in MessageObservation.
    Token token = m_nextToken++;
    // Shared so that a handler which removes itself stays alive, through the delivery's snapshot,
    // until it returns.
    m_observers[type].push_back({token, std::make_shared<Erased>(std::move(handler))});
    return token;
}

void MessageCenter::remove(Token token)
{
    std::lock_guard lock(m_mutex);
    for (auto& [type, entries] : m_observers) {
        std::erase_if(entries, [token](const Entry& e) { return e.token == token; });
    }
}

void MessageCenter::deliver(std::type_index type, std::shared_ptr<const void> message)
{
    if (isMainThread()) {
        deliverOnMain(type, message.get());
        return;
    }
    // Capturing the shared pointer keeps the posted copy alive until delivery.
    runOnMain([this, type, message] { deliverOnMain(type, message.get()); });
}

void MessageCenter::deliverOnMain(std::type_index type, const void* message)
{
    // Snapshot the handlers so an observer may add or remove observations while handling.
    std::vector<std::pair<Token, std::shared_ptr<Erased>>> handlers;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_observers.find(type);
        if (it == m_observers.end())
            return;
        for (const auto& e : it->second)
            handlers.emplace_back(e.token, e.handler);
    }
    for (const auto& [token, handler] : handlers) {
        // Looked up again before each call, so an observer removed by an earlier handler is
        // skipped; one added meanwhile waits for the next message.
        bool stillRegistered = false;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_observers.find(type);
            if (it != m_observers.end())
                for (const auto& e : it->second)
                    stillRegistered |= e.token == token;
        }
        if (stillRegistered)
            (*handler)(message);
    }
}

} // namespace orvel
