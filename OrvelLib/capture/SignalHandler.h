#pragma once

#include "platform/SerialQueue.h"

#include <functional>
#include <mutex>
#include <thread>

namespace orvel {

// Routes SIGTERM, SIGINT and SIGHUP (a closed terminal) into the program's own quit path. The
// signal handler itself only writes the signal number into a pipe; a watcher thread reads it and
// hands it to the handler's serial queue, which asks the main thread to quit on the first signal. A second one lets that orderly stop finish
// (a recording's files are being completed); a third ends the process at once with status
// 128 + the signal, without waiting for the main thread, so a stop that hangs can still be cut
// short: the interruption marker stays for the next launch to repair.
class SignalHandler {
public:
    static SignalHandler& shared();

    // Installs the handling of the three signals; only the first call has an effect.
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
    // Where the signals are handled, one after another, away from the watcher's blocking read.
    SerialQueue m_queue{"com.tavimo.orvel.signal-handler"};
};

} // namespace orvel
