#pragma once

#include <functional>
#include <mutex>
#include <thread>

namespace orvel {

// Routes SIGTERM and SIGINT into the program's own quit path. The signal handler itself only
// writes the signal number into a pipe; a watcher thread reads it, asks the main thread to quit
// on the first signal, and ends the process at once (status 0) on any later one, without waiting
// for the main thread, so a stop that hangs can still be cut short.
class SignalHandler {
public:
    static SignalHandler& shared();

    // Installs the handling of both signals; only the first call has an effect.
    void registerHandlers();

    // What the first signal does on the main thread (default: quit the Qt event loop). The
    // application shell sets its termination request here.
    void setTerminateRequestHandler(std::function<void()> handler);

    int terminateRequests() const;

    SignalHandler(const SignalHandler&) = delete;
    SignalHandler& operator=(const SignalHandler&) = delete;

private:
    SignalHandler() = default;
    ~SignalHandler() = default;
    void watch();
    void handle(int signal);

    mutable std::mutex m_lock;
    bool m_registered = false;
    int m_terminateRequests = 0;
    std::function<void()> m_terminateRequest;
    std::thread m_watcher;
};

} // namespace orvel
