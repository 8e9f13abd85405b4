#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;

namespace orvel {

// One PulseAudio source (an input device, or the monitor of an output).
struct PulseSourceInfo {
    uint32_t index = 0;
    QString name;         // stable identifier: what callers store and pass back
    QString description;  // human-readable name
    bool isMonitor = false;
    uint8_t channels = 0;
    uint32_t sampleRate = 0;
};

// The process's connection to the PulseAudio server: a threaded main loop and one context on it.
// The public operations are synchronous and safe from any thread except the main loop's own
// (subscription handlers run there, so they must hand their work elsewhere). A lost connection is
// re-established by the next operation.
class PulseContext {
public:
    static PulseContext& shared();

    PulseContext();
    ~PulseContext();
    PulseContext(const PulseContext&) = delete;
    PulseContext& operator=(const PulseContext&) = delete;

    // Whether the server can be reached (connects when needed).
    bool isAvailable();

    std::optional<std::vector<PulseSourceInfo>> sources();
    std::optional<PulseSourceInfo> sourceByName(const QString& name);
    // Name of the server's default source; none without a server or a default.
    std::optional<QString> defaultSourceName();

    // Input volume as a 0...1 scalar (100 % = 1; boosts above 100 % read as 1), averaged over channels.
    std::optional<float> sourceVolume(const QString& name);
    // Sets every channel of the source to the clamped 0...1 scalar; true when the server accepted it.
    bool setSourceVolume(const QString& name, float volume);

    // Server-side changes of sources and of the server (default source). The handler runs on the
    // PulseAudio thread: it must not call back into this object synchronously.
    enum class ChangeKind { sourceAdded, sourceRemoved, sourceChanged, serverChanged };
    using ChangeHandler = std::function<void(ChangeKind)>;
    using Token = uint64_t;
    Token subscribe(ChangeHandler handler);
    void unsubscribe(Token token);

    // For the capture stream: the loop and a ready context, locked by the caller with lock().
    pa_threaded_mainloop* mainloop() const { return m_mainloop; }
    // A ready context, or nullptr when the server cannot be reached. Call with the loop unlocked.
    pa_context* readyContext();
    void lock();
    void unlock();
    bool inLoopThread() const;

private:
    bool connectLocked();
    // Runs `work` with the loop locked and the context connected; false where that cannot be
    // (no loop, called on the loop's own thread, no server).
    bool withConnection(const std::function<void(pa_context*)>& work);
    void disconnectLocked();
    static void contextStateCallback(pa_context* c, void* userdata);
    void dispatchChange(ChangeKind kind);

    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;

    std::mutex m_handlersMutex;
    Token m_nextToken = 1;
    std::map<Token, std::shared_ptr<ChangeHandler>> m_handlers;
};

} // namespace orvel
