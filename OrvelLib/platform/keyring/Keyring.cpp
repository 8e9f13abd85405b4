#include "platform/keyring/Keyring.h"

#include "platform/AwaitCallback.h"

#include <QObject>

#include <qt6keychain/keychain.h>

#include <functional>
#include <memory>

namespace orvel::keyring {

static_assert(kOk == QKeychain::NoError && kNotFound == QKeychain::EntryNotFound);

namespace {

struct LaterDelete {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// Runs a keyring job and waits for its end on the main loop.
template <typename JobType>
QCoro::Task<std::unique_ptr<JobType, LaterDelete>> runJob(std::unique_ptr<JobType, LaterDelete> job)
{
    JobType* raw = job.get();
    raw->setAutoDelete(false);
    raw->setInsecureFallback(false);  // never a plain file beside the keyring
    // A named awaiter: GCC 12 destroys a capturing lambda made inside co_await twice.
    AwaitDone finished([raw](std::function<void()> done) {
        QObject::connect(raw, &QKeychain::Job::finished, raw, [done](QKeychain::Job*) { done(); });
        raw->start();
    });
    co_await finished;
    co_return job;
}

} // namespace

QCoro::Task<int> write(QString service, QString key, QByteArray utf8Text)
{
    // The Secret Service replaces an item with the same attributes in place, so there is no
    // moment without the item.
    std::unique_ptr<QKeychain::WritePasswordJob, LaterDelete> job(new QKeychain::WritePasswordJob(service));
    job->setKey(key);
    job->setTextData(QString::fromUtf8(utf8Text));
    job = co_await runJob(std::move(job));
    co_return int(job->error());
}

QCoro::Task<ReadResult> read(QString service, QString key)
{
    std::unique_ptr<QKeychain::ReadPasswordJob, LaterDelete> job(new QKeychain::ReadPasswordJob(service));
    job->setKey(key);
    job = co_await runJob(std::move(job));
    ReadResult result;
    result.status = int(job->error());
    if (result.status == kOk)
        result.data = job->binaryData();
    co_return result;
}

QCoro::Task<int> remove(QString service, QString key)
{
    std::unique_ptr<QKeychain::DeletePasswordJob, LaterDelete> job(new QKeychain::DeletePasswordJob(service));
    job->setKey(key);
    job = co_await runJob(std::move(job));
    co_return int(job->error());
}

} // namespace orvel::keyring
