#include "capture/SignalHandler.h"

#include "platform/MainThread.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace orvel {

namespace {

int g_pipe[2] = {-1, -1};

// Async-signal-safe: one write of one byte, errno preserved.
void onSignal(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

SignalHandler& SignalHandler::shared()
{
    // Never destroyed: the watcher thread lives as long as the process.
    static SignalHandler* instance = new SignalHandler();
    return *instance;
}

void SignalHandler::setTerminateRequestHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_lock);
    m_terminateRequest = std::move(handler);
}

int SignalHandler::terminateRequests() const
{
    std::lock_guard lock(m_lock);
    return m_terminateRequests;
}

void SignalHandler::registerHandlers()
{
    std::lock_guard lock(m_lock);
    if (m_registered)
        return;
    if (::pipe2(g_pipe, O_CLOEXEC) != 0)
        return;  // signals keep their default action
    // The handler must never block, even with the pipe full; the watcher reads blocking.
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    m_registered = true;
    m_watcher = std::thread([this] { watch(); });
    m_watcher.detach();
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action{};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(sig, &action, nullptr);
    }
}

void SignalHandler::watch()
{
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(g_pipe[0], &byte, 1);
        if (n == 1) {
            const int signal = int(byte);
            m_queue.async([this, signal] { handle(signal); });
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

void SignalHandler::handle(int signal)
{
    std::function<void()> request;
    {
        std::lock_guard lock(m_lock);
        const int n = ++m_terminateRequests;
        if (n == 2) {
            // Cutting the stop short would lose the files it is finishing: the second signal
            // waits for it.
            return;
        }
        if (n > 2) {
            // Leave now, touching nothing that could block on the very state that hangs (_exit
            // skips the static destructors and exit handlers); the status says the work was not
            // finished.
            ::_exit(128 + signal);
        }
        request = m_terminateRequest;
    }
    runOnMain([request] {
        if (request)
            request();
        else
            QCoreApplication::quit();
    });
}

} // namespace orvel
