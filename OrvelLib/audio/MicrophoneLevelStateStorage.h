#pragma once

#include <mutex>

namespace orvel {

// The locked cell through which audio processing hands the latest block level (dBFS) to the
// level tracker on the main thread.
class MicrophoneLevelStateStorage {
public:
    float dBFS() const
    {
        std::lock_guard lock(m_lock);
        return m_dBFS;
    }
    void setDBFS(float value)
    {
        std::lock_guard lock(m_lock);
        m_dBFS = value;
    }

private:
    mutable std::mutex m_lock;
    float m_dBFS = -120;
};

} // namespace orvel
