#pragma once

#include "export/ExportClock.h"

#include <map>
#include <memory>

namespace orvel::test {

// A clock that moves only when the test says so; due calls run in time order.
class ManualExportClock final : public ExportClock {
public:
    double now() const override { return m_now; }

    std::function<void()> schedule(double seconds, std::function<void()> fire) override
    {
        const auto key = std::make_pair(m_now + seconds, m_next++);
        m_pending.emplace(key, std::move(fire));
        return [this, key] { m_pending.erase(key); };
    }

    void advanceTo(double t)
    {
        while (!m_pending.empty() && m_pending.begin()->first.first <= t) {
            auto node = m_pending.extract(m_pending.begin());
            m_now = node.key().first;
            node.mapped()();
        }
        m_now = t;
    }

    size_t pendingCount() const { return m_pending.size(); }

private:
    double m_now = 1000;  // not zero: nothing may take it for "unset"
    uint64_t m_next = 0;
    std::map<std::pair<double, uint64_t>, std::function<void()>> m_pending;
};

} // namespace orvel::test
