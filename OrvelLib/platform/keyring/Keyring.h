#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

namespace orvel::keyring {

// Items of the desktop keyring (Secret Service over the session bus, through QtKeychain), named by
// service and key. Each operation runs one keyring job and waits for it on the main loop; none
// ever falls back to a plain file beside the keyring. Main thread.

// The keyring library's error code: kOk, kNotFound, or another failure (reports carry the number).
constexpr int kOk = 0;
constexpr int kNotFound = 1;

struct ReadResult {
    int status = kOk;
    QByteArray data;  // with kOk
};

QCoro::Task<int> write(QString service, QString key, QByteArray utf8Text);
QCoro::Task<ReadResult> read(QString service, QString key);
QCoro::Task<int> remove(QString service, QString key);

} // namespace orvel::keyring
