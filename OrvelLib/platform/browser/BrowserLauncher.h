#pragma once

#include <QUrl>

#include <qcoro/qcorotask.h>

namespace orvel {

// Opens web pages in the user's default browser through xdg-open (found on PATH). Main thread.
class BrowserLauncher {
public:
    // True when xdg-open ran and exited with status 0. Some desktops keep xdg-open running while
    // the browser is open: a launcher still running after `patienceMs` counts as opened.
    static QCoro::Task<bool> open(const QUrl& url, int patienceMs = 20000);
};

} // namespace orvel
