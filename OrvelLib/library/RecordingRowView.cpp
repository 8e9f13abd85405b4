/*
 * Shows one recording as a row with a thumbnail, a name, a detail line, hover actions and a status
 * chip. The constructor lays out the widgets, then startDetails reads the name, length and first
 * frame on a shared pool and applyDetails brings them in. The upload task is not kept but asked
 * for anew through task(), and together with the remote id it decides the chip and the actions.
 * Changes of queue, session, details or width end in refreshTexts, which goes on to refreshStatus
 * and rebuildActions; those two replace widgets only when their result differs. Without remote
 * services the row is simply a local one.
 */
#include "library/RecordingRowView.h"

#include "design/OrvelButton.h"

#include "core/ByteSizeText.h"
#include "design/OrvelStatusChip.h"
#include "library/ActionButton.h"
#include "library/RecordingsListStyle.h"
#include "library/RecordingsManager.h"
#include "library/VideoThumbnailView.h"
#include "platform/MainThread.h"
#include "platform/PoolTask.h"
#include "platform/desktop/DesktopWorkspace.h"
#include "platform/media/LocalMediaAsset.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QPainter>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

const QString kMiddleDot = QStringLiteral(" \u00B7 ");
// Past any real recording; keeps the integer conversion defined.
constexpr double kLongestDuration = 1e9;
// A name file is a few bytes; a huge one is not read whole.
constexpr qint64 kMaxNameFileBytes = 64 * 1024;

QString shortTime(const QDateTime& date)
{
    return QLocale::system().toString(date.toLocalTime().time(), QLocale::ShortFormat);
}

} // namespace

// One pool serves all rows. It is created on first use and never deleted, so no destructor waits
// for its threads when the program ends. An ideal count of 8 gives 4 workers; a count of 1 halves
// to 0 and is raised to 1.
QThreadPool& RecordingRowView::detailsPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        // Decoding is short but CPU-bound; leave the other cores to the rest of the program.
        p->setMaxThreadCount(std::max(1, QThread::idealThreadCount() / 2));
        return p;
    }();
    return *pool;
}

// Rounds to whole seconds before choosing the form, so no part can show 60: 59.6 becomes 60 and
// reads 1:00, and 3599.5 becomes 3600 and reads 1:00:00. A missing, non-finite, zero or negative
// length gives nothing, while 0.4 still reads 0:00.
std::optional<QString> RecordingRowView::formattedDuration(std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds) || !(*seconds > 0))
        return std::nullopt;
    const int64_t s = std::llround(std::min(*seconds, kLongestDuration));
    if (s < 3600)
        return QStringLiteral("%1:%2").arg((s % 3600) / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Each control character or line separator is replaced one for one by a space, so a line feed or
// tab cannot break the row's single line. A carriage return with a line feed leaves two spaces.
QString RecordingRowView::singleLine(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return out;
}

QString RecordingRowView::displayName(const std::optional<QString>& customName, const QDateTime& createdAt)
{
    if (customName)
        return singleLine(*customName);
    return QStringLiteral("Recording at ") + shortTime(createdAt);
}

// An unknown length drops its part along with its separator, so the line then starts with the
// time.
QString RecordingRowView::subtitle(std::optional<double> duration, const QDateTime& createdAt, int64_t fileSize)
{
    QStringList parts;
    if (const auto d = formattedDuration(duration))
        parts << *d;
    parts << shortTime(createdAt);
    parts << byteSizeText(fileSize);
    return parts.join(kMiddleDot);
}

// Anything short of a JSON object with a string under "name" counts as no custom name, and the row
// falls back to the time of the recording.
std::optional<QString> RecordingRowView::readCustomName(const QString& recordingPath)
{
    QFile file(RecordingsManager::companionFileURL(recordingPath, QStringLiteral("name.json")));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxNameFileBytes)
        return std::nullopt;
    // The read is capped as well as the size check, so a file that grows in between still cannot
    // exceed the limit.
    const QByteArray bytes = file.read(kMaxNameFileBytes);
    // The last argument turns exceptions off: broken JSON comes back as a discarded value, which
    // is not an object and so is refused by the next check.
    const nlohmann::json json = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    const auto it = json.find("name");
    if (it == json.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Runs on a pool thread and touches no row. The cancel flag is looked at between the steps, and a
// cancelled load returns whatever it has so far; startDetails checks the flag again and drops such
// a partial result. A null flag means the load runs through.
RecordingRowView::Details RecordingRowView::loadDetails(const QString& recordingPath, const std::atomic<bool>* cancel)
{
    Details d;
    d.customName = readCustomName(recordingPath);
    if (cancel && cancel->load())
        return d;
    d.duration = LocalMediaAsset::duration(recordingPath, cancel);
    if (cancel && cancel->load())
        return d;
    d.thumbnail = LocalMediaAsset::firstFrame(
        recordingPath, QSize(VideoThumbnailView::maxPixelWidth, VideoThumbnailView::maxPixelHeight), cancel);
    if (cancel && cancel->load())
        return d;
    // No first frame: the composite does not decode (a header alone may still give a length), so
    // it must not look playable.
    if (d.thumbnail.isNull()) {
        // The existence test comes first because QFileInfo reports a size of 0 for a missing file
        // too, which would otherwise read as empty.
        const QFileInfo info(recordingPath);
        d.damage = !info.exists() ? QStringLiteral("the file is missing")
                   : info.size() == 0 ? QStringLiteral("the file is empty")
                                      : QStringLiteral("the video does not decode");
    }
    return d;
}

RecordingRowView::RecordingRowView(Recording recording, Callbacks callbacks, RecordingsRemoteServices* remote,
                                   QWidget* parent)
    : RecordingRowBase(parent)
    , m_recording(std::move(recording))
    , m_callbacks(std::move(callbacks))
    , m_remote(remote)
{
    setFixedHeight(rowHeight);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 16, 10);  // 16 / 12 around the 72 x 48 tile, less its hover room
    row->setSpacing(12);

    m_thumbnail = new VideoThumbnailView(this);
    m_thumbnail->setToolTip(QStringLiteral("Play video"));
    // The address is looked up at the moment of the click, so a recording that was uploaded after
    // the row was built opens its page.
    connect(m_thumbnail, &QAbstractButton::clicked, this, [this] {
        // The hosted page when there is one, else the file plays in the default application.
        if (const auto url = manageURL()) {
            DesktopWorkspace::open(*url);
            return;
        }
        DesktopWorkspace::openReporting(QUrl::fromLocalFile(m_recording.url), this, {});
    });
    row->addWidget(m_thumbnail);

    m_name = makeTitleLabel(RecordingsListStyle::callout(), RecordingsListStyle::textPrimary());
    m_name->setMinimumWidth(40);
    m_subtitle = makeTitleLabel(RecordingsListStyle::captionSmall(), RecordingsListStyle::textSecondary());
    addTitleColumn(row, m_name, m_subtitle);

    addActionArea(row);

    m_statusSlot = new QWidget(this);
    auto* statusLayout = new QHBoxLayout(m_statusSlot);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_statusSlot);

    if (m_remote) {
        connect(m_remote, &RecordingsRemoteServices::uploadQueueChanged, this, &RecordingRowView::queueChanged);
        // Signing in or out can change whether the upload action is offered, which rebuildActions
        // decides at the end of refreshTexts.
        connect(m_remote, &RecordingsRemoteServices::sessionChanged, this, [this] { refreshTexts(); });
        // The key is stored together with the first id lookup, so a queue signal that brings no
        // new state does not repeat that lookup.
        m_uploadStateKey = uploadStateKey(task());
        refreshRemoteId();
    }
    // Comes after the labels, the action area and the status slot exist, since it writes to all of
    // them.
    refreshTexts();
    startDetails();
}

// Only raises the flag and does not wait for the worker. The worker holds its own share of the
// flag and a copy of the path, so it can finish after the row is gone.
RecordingRowView::~RecordingRowView() { cancelDetails(); }

void RecordingRowView::cancelDetails()
{
    if (m_cancel)
        m_cancel->store(true);
}

// Each call makes a fresh flag and does not raise the one before it. The flag is shared between
// row and worker, because either may end first.
void RecordingRowView::startDetails()
{
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    const QString path = m_recording.url;
    auto cancel = m_cancel;
    // The row is guarded on the main thread only (then()): a guard copied or dropped on the pool
    // thread races the row's end on the main thread.
    const PoolTask<std::optional<Details>> loading =
        runInPool(&detailsPool(), [path, cancel]() -> std::optional<Details> {
            if (cancel->load())
                return std::nullopt;  // the row went before its turn came
            Details details = loadDetails(path, cancel.get());
            if (cancel->load())
                return std::nullopt;
            return details;
        });
    // The flag is tested once more here, as it may have been raised after the worker returned but
    // before the result arrived.
    loading.then(this, [this, cancel](std::optional<Details> details) {
        if (details && !cancel->load())
            applyDetails(std::move(*details));
    });
}

// A load without a length leaves the known one in place, while name, thumbnail and damage are
// replaced even when they come back empty. The texts are refreshed before the signal, so a
// listener already finds the new ones.
void RecordingRowView::applyDetails(Details details)
{
    m_customName = details.customName;
    if (details.duration)
        m_duration = details.duration;
    m_thumbnail->setThumbnail(details.thumbnail);
    m_damage = details.damage;
    m_thumbnail->setDamaged(m_damage.has_value());
    m_detailsLoaded = true;
    refreshTexts();
    Q_EMIT detailsChanged();
}

QString RecordingRowView::displayName() const { return displayName(m_customName, m_recording.createdAt); }

QString RecordingRowView::subtitle() const
{
    return subtitle(m_duration, m_recording.createdAt, m_recording.fileSize);
}

QString RecordingRowView::statusText() const { return m_status.text; }

// Null until refreshStatus has run for the first time, which is how that method recognises an
// empty slot.
QWidget* RecordingRowView::statusWidget() const
{
    QLayoutItem* item = m_statusSlot->layout()->itemAt(0);
    return item ? item->widget() : nullptr;
}

// Maps a task and the knowledge of an id to the chip's look and click, without using any row
// state. A task decides first, so a recording that already has an id still shows a new upload or
// edit in progress. Only a completed task, or none, leaves the answer to the id.
RecordingRowView::StatusView RecordingRowView::statusView(const std::optional<RecordingUploadTask>& task,
                                                         bool hashedIdKnown)
{
    using State = RecordingUploadTask::State;
    using Tone = OrvelStatusChip::Tone;
    auto chip = [](const QString& text, Tone tone, bool spinning = false, const QString& tooltip = {},
                   StatusView::Click click = StatusView::Click::none) {
        return StatusView{text, int(tone), spinning, tooltip, click};
    };
    const StatusView onService = chip(QStringLiteral("on Tavimo"), Tone::success, false, QStringLiteral("View on Tavimo"),
                                      StatusView::Click::openManagePage);
    const QString updating = QStringLiteral("Updating\u2026");
    if (task) {
        switch (task->state) {
        case State::pending:
            return chip(task->edited ? updating : QStringLiteral("Queued"), Tone::warning);
        case State::preparing:
            return chip(task->edited ? updating : QStringLiteral("Preparing\u2026"), Tone::warning, true);
        case State::uploading: {
            if (task->edited)
                return chip(updating, Tone::warning, true);
            // A progress that is not a number shows as no progress rather than an undefined cast.
            const double p = std::isfinite(task->progress) ? std::clamp(task->progress, 0.0, 1.0) : 0.0;
            // The cast cuts off the fraction, so a progress of 0.996 shows 99% and 100% appears
            // only at 1.0. The clamp keeps values outside 0 to 1 from showing as less than 0% or
            // more than 100%.
            return chip(QStringLiteral("%1%").arg(int(p * 100)), Tone::info, true, QStringLiteral("Uploading to Tavimo"));
        }
        case State::readyToShare:
            return onService;
        // The order of the tests matters: a local edit that failed is named as an edit whatever
        // its block says. A block that needs the user gets no click, only the message as tooltip;
        // other failures offer a retry.
        case State::failed:
            // A local edit uploads nothing: its failure is the edit's, with the reason beside it.
            if (task->localEdit)
                return chip(QStringLiteral("Edit failed"), Tone::error, false, task->failureMessage,
                            StatusView::Click::retry);
            if (task->block == RecordingUploadTask::Block::needsUser)
                return chip(QStringLiteral("Can't upload"), Tone::warning, false, task->failureMessage);
            return chip(QStringLiteral("Retry upload"), Tone::error, false, task->failureMessage, StatusView::Click::retry);
        // A finished task says nothing by itself, so the chip follows whether an id is known.
        case State::completed:
            break;
        }
    }
    return hashedIdKnown ? onService : chip(QStringLiteral("local only"), Tone::neutral);
}

// Holds the parts of a task after which the remote id is looked up again. Progress is left out on
// purpose of that: going from 40% to 41% gives the same key.
QString RecordingRowView::uploadStateKey(const std::optional<RecordingUploadTask>& task)
{
    if (!task)
        return QStringLiteral("none");
    return task->id.toString(QUuid::WithoutBraces) + QLatin1Char('-') + QString::number(int(task->state))
        + task->failureMessage + QLatin1Char('-') + task->hashedId.value_or(QString());
}

// Asked for on each call instead of being cached, so callers see the task as it is now. No
// services, or a lookup that is not set, reads as no task.
std::optional<RecordingUploadTask> RecordingRowView::task() const
{
    if (!m_remote || !m_remote->uploadTask)
        return std::nullopt;
    return m_remote->uploadTask(m_recording.url);
}

// The id carried by the task goes before the one looked up earlier, which may date from before the
// task received its own.
std::optional<QString> RecordingRowView::effectiveHashedId() const
{
    if (const auto t = task(); t && t->hashedId)
        return t->hashedId;
    return m_remoteHashedId;
}

std::optional<QUrl> RecordingRowView::manageURL() const
{
    const auto id = effectiveHashedId();
    if (!id || !m_remote || !m_remote->manageURL)
        return std::nullopt;
    return m_remote->manageURL(*id);
}

// The id is looked up again only when the key changes, but the texts are refreshed either way,
// because progress moves the chip without changing the key.
void RecordingRowView::queueChanged()
{
    const QString key = uploadStateKey(task());
    if (key != m_uploadStateKey) {
        m_uploadStateKey = key;
        refreshRemoteId();
    }
    refreshTexts();
}

void RecordingRowView::refreshRemoteId()
{
    m_remoteHashedId = m_remote && m_remote->remoteHashedId ? m_remote->remoteHashedId(m_recording.url) : std::nullopt;
}

// The single place that brings the row in line with its state. It asks for the task once for the
// detail line, while refreshStatus and rebuildActions ask for themselves, so it can be called at
// any time after construction.
void RecordingRowView::refreshTexts()
{
    const QString name = displayName();
    // The label's text is the shortened one, so each call starts again from the full name;
    // otherwise a row that grows wider would keep the cut. The floor of 10 covers a label that has
    // no useful width yet.
    m_name->setText(m_name->fontMetrics().elidedText(name, Qt::ElideRight, std::max(10, m_name->width())));
    // A damaged file's line is its reason, and so is an edit's that was not applied (the usual
    // details stay in the tool-tip).
    const std::optional<RecordingUploadTask> t = task();
    // Damage goes before a failed edit, and a failed edit without a message falls through to the
    // usual details, so the line is not left blank.
    const bool editFailed = !m_damage && t && t->state == RecordingUploadTask::State::failed && t->localEdit
                         && !t->failureMessage.isEmpty();
    // The reason's line is cut to the room there is, as the name is; the usual details never are.
    m_subtitle->setMinimumWidth(editFailed ? 40 : 0);
    if (m_damage) {
        m_subtitle->setText(QStringLiteral("Damaged: %1").arg(*m_damage));
        m_subtitle->setToolTip(subtitle());
    } else if (editFailed) {
        const QString whole = singleLine(t->failureMessage);
        // The line is the reason in plain words and whether the recording is unchanged, short
        // enough for the row beside the chip that says the edit failed; the whole message, with
        // the system's own words, is in the tool-tip.
        QString line = whole;
        // Drops a bracketed part only when a full stop follows it. For example, "Edit not applied:
        // disk full (code). The recording is unchanged." loses " (code)", then the lead, gets a
        // capital and ends as "Disk full. Recording unchanged."
        line.remove(QRegularExpression(QStringLiteral(" \\([^()]*\\)(?=\\.)")));
        const QLatin1String lead("Edit not applied: ");
        // The size test makes sure a character is left to capitalise after the lead is cut; a
        // message made of the lead alone stays whole.
        if (line.startsWith(lead) && line.size() > lead.size()) {
            line = line.mid(lead.size());
            line[0] = line[0].toUpper();
        }
        line.replace(QStringLiteral(" The recording is unchanged."), QStringLiteral(" Recording unchanged."));
        m_subtitle->setText(m_subtitle->fontMetrics().elidedText(line, Qt::ElideRight, std::max(10, m_subtitle->width())));
        m_subtitle->setToolTip(whole + QLatin1Char('\n') + subtitle());
    } else {
        m_subtitle->setText(subtitle());
        // Clears what an earlier damage or failed edit may have put there.
        m_subtitle->setToolTip(QString());
    }
    refreshStatus();
    rebuildActions();
    m_thumbnail->setToolTip(effectiveHashedId() ? QStringLiteral("View on Tavimo") : QStringLiteral("Play video"));
}

// Replaces the chip only when the status differs from the one shown, so repeated queue signals
// leave the widget and any press on it alone. The test for an existing widget makes the first call
// build a chip even if the status equals the initial value of m_status.
void RecordingRowView::refreshStatus()
{
    const StatusView status = statusView(task(), effectiveHashedId().has_value());
    if (status == m_status && statusWidget())
        return;
    m_status = status;
    QLayout* slot = m_statusSlot->layout();
    while (QLayoutItem* item = slot->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The chip gets its parent in one of the two branches below: the slot itself when it is plain,
    // the button when it can be clicked.
    auto* chip = new OrvelStatusChip(status.text, OrvelStatusChip::Tone(status.tone), status.spinning,
                                     RecordingsListStyle::captionSmall(), std::nullopt);
    chip->setToolTip(status.tooltip);
    if (status.click == StatusView::Click::none) {
        chip->setParent(m_statusSlot);
        slot->addWidget(chip);
        return;
    }
    // A clickable chip: "on Tavimo" plain, "Retry upload" on a small pill of the inactive fill.
    const bool pill = status.click == StatusView::Click::retry;
    QAbstractButton* button = nullptr;
    if (pill) {
        auto* retry = new OrvelButton(OrvelButton::Style::pill, QString(), m_statusSlot);
        retry->setButtonSize(OrvelButtonSize::sm);
        retry->setFill(RecordingsListStyle::surfaceInactive());
        // The button has no label of its own, so the chip's width is passed on to make room for
        // it; the plain button below takes the chip's whole size for the same reason.
        retry->setMinimumLabelWidth(chip->sizeHint().width());
        button = retry;
    } else {
        auto* plain = new QPushButton(m_statusSlot);
        plain->setFlat(true);
        plain->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
        plain->setMinimumSize(chip->sizeHint());
        button = plain;
    }
    button->setObjectName(QStringLiteral("statusButton"));
    button->setToolTip(status.tooltip);
    button->setCursor(Qt::PointingHandCursor);
    auto* inner = new QHBoxLayout(button);
    inner->setContentsMargins(0, 0, 0, 0);
    chip->setParent(button);
    // Lets the pointer through to the button underneath, which would otherwise not get clicks made
    // on the chip.
    chip->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addWidget(chip, 0, Qt::AlignCenter);
    connect(button, &QAbstractButton::clicked, this, &RecordingRowView::clickStatus);
    slot->addWidget(button);
}

// Acts on the status being shown, but asks for the task again: if it has gone since the chip was
// drawn, a retry does nothing.
void RecordingRowView::clickStatus()
{
    switch (m_status.click) {
    case StatusView::Click::openManagePage:
        openManagePage();
        break;
    case StatusView::Click::retry:
        if (const auto t = task(); t && m_remote && m_remote->retryTask)
            m_remote->retryTask(t->id);
        break;
    case StatusView::Click::none:
        break;
    }
}

void RecordingRowView::openManagePage()
{
    if (const auto url = manageURL())
        DesktopWorkspace::open(*url);
}

// The confirmation appears only when the copy callback returns true, so a copy that reports
// failure leaves the button as it was.
void RecordingRowView::copyShareLink()
{
    const auto id = effectiveHashedId();
    if (!id || !m_remote || !m_remote->copyShareLink || !m_remote->copyShareLink(*id))
        return;
    flashCopied();
}

// Rebuilds the buttons only when the set to show has changed, so they are not destroyed under the
// pointer by each queue signal. The handlers look up ids and callbacks when clicked, so buttons
// that are kept still act on the current state.
void RecordingRowView::rebuildActions()
{
    const auto id = effectiveHashedId();
    // An upload is offered only without an id and without a task, so a recording already in the
    // queue is not offered again. Each callback is tested for being set before it is called, which
    // relies on this left-to-right order.
    const bool offersUpload = !id && m_remote && m_remote->uploadRecording && !task() && m_remote->isAuthenticated
        && m_remote->isAuthenticated() && m_remote->hasDefaultFolder && m_remote->hasDefaultFolder();
    // For example, a known id with no copy confirmation gives "1|0|0", and the confirmation turns
    // it into "1|0|1", which swaps the link for the checkmark.
    const QString key = QStringLiteral("%1|%2|%3").arg(id.has_value()).arg(offersUpload).arg(showsCopiedConfirmation());
    if (key == m_actionsKey)
        return;
    m_actionsKey = key;
    clearActions();
    const QColor secondary = RecordingsListStyle::textSecondary();
    if (id) {
        if (showsCopiedConfirmation())
            addAction(QStringLiteral("checkmark"), RecordingsListStyle::systemGreen(), QStringLiteral("Copied!"), [this] { copyShareLink(); });
        else
            addAction(QStringLiteral("link"), secondary, QStringLiteral("Copy share link"), [this] { copyShareLink(); });
        addAction(QStringLiteral("arrow.up.right"), secondary, QStringLiteral("Open in Tavimo"), [this] { openManagePage(); });
        addAction(QStringLiteral("scissors"), secondary, QStringLiteral("Edit in Tavimo"), [this] {
            // Read again at the click, since the id may have changed or gone since the button was
            // made.
            const auto now = effectiveHashedId();
            if (!now || !m_remote || !m_remote->editorURL)
                return;
            if (const auto url = m_remote->editorURL(*now))
                DesktopWorkspace::open(*url);
        });
    } else {
        addAction(QStringLiteral("scissors"), secondary, QStringLiteral("Edit recording"), [this] {
            if (m_callbacks.onTrim)
                m_callbacks.onTrim();
        });
        if (offersUpload) {
            addAction(QStringLiteral("arrow.up.circle"), secondary, QStringLiteral("Upload to Tavimo"), [this] {
                if (m_remote && m_remote->uploadRecording)
                    m_remote->uploadRecording(m_recording.url);
            });
        }
    }
    addAction(QStringLiteral("folder"), secondary, QStringLiteral("Show in Folder"), [this] {
        if (m_callbacks.onOpenInFinder)
            m_callbacks.onOpenInFinder();
    });
    addAction(QStringLiteral("trash"), RecordingsListStyle::error(), QStringLiteral("Delete recording"), [this] { confirmDelete(); });
}

// The handler can use the row directly because askToDelete checks that the row still exists before
// calling it.
void RecordingRowView::confirmDelete()
{
    askToDelete(QStringLiteral("Delete this video?"), QStringLiteral("This can't be undone."), [this] {
        if (m_callbacks.onDelete)
            m_callbacks.onDelete();
    });
}

// The name and the reason of a failed edit are cut to the width of their labels, so they have to
// be cut again for the new one.
void RecordingRowView::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    refreshTexts();
}

} // namespace orvel
