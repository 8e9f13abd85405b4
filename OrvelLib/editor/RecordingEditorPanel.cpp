#include "editor/RecordingEditorPanel.h"

#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "design/OrvelColors.h"
#include "design/OrvelWindowBackground.h"
#include "editor/EditorChipState.h"
#include "editor/EditorGifExport.h"
#include "editor/GifExportChrome.h"
#include "editor/EditorPreviewBinding.h"
#include "editor/EditorTitlebarTitleButton.h"
#include "editor/EditorWindowLanes.h"
#include "export/RecordingExportService.h"
#include "library/RecordingsManager.h"
#include "platform/media/LocalMediaAsset.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLocale>
#include <QPointer>
#include <QSaveFile>
#include <QScreen>
#include <QUuid>
#include <QVBoxLayout>

namespace orvel {

namespace {

// A stored name larger than this is not a name.
constexpr qint64 maxNameFileBytes = 64 * 1024;

} // namespace

QSize RecordingEditorPanel::panelSize(const std::optional<QRect>& available)
{
    if (!available)
        return {1100, 780};
    const int w = std::max(960, std::min(1100, available->width()));
    const int h = std::max(580, std::min(780, available->height() - 32));
    return {w, h};
}

QString RecordingEditorPanel::nameFileURL(const QString& videoURL)
{
    const QFileInfo info(videoURL);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".name.json"));
}

QString RecordingEditorPanel::initialTitle(const QString& videoURL)
{
    QFile file(nameFileURL(videoURL));
    if (file.open(QIODevice::ReadOnly) && file.size() <= maxNameFileBytes) {
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
        const QJsonValue name = doc.object().value(QStringLiteral("name"));
        if (doc.isObject() && name.isString())
            return name.toString();
    }
    // The name My Recordings shows, from the moment the recording started: an apply writes the
    // file anew, and its birth time is the apply's.
    const std::optional<Recording> recording = RecordingsManager::makeRecording(videoURL);
    if (recording && recording->createdAt.isValid())
        return QStringLiteral("Recording at ")
            + QLocale::system().toString(recording->createdAt.toLocalTime().time(), QStringLiteral("h:mm AP"));
    return QStringLiteral("Recording");
}

std::vector<EditIntent::Clip> RecordingEditorPanel::startingClips(const Opening& opening)
{
    if (opening.initialClips && !opening.initialClips->empty())
        return *opening.initialClips;
    EditIntent::Clip clip;
    clip.id = QUuid::createUuid();
    clip.sourceStart = opening.trimStart;
    clip.sourceEnd = opening.trimEnd.value_or(opening.videoDuration);
    clip.muted = false;
    clip.volume = 1.0;
    return {clip};
}

RecordingEditorPanel::RecordingEditorPanel(Opening opening, Callbacks callbacks,
                                           RecordingEditorState::Services stateServices,
                                           RecordingEditorView::Services viewServices, QWidget* parent)
    : QWidget(parent, Qt::Window), m_opening(std::move(opening)), m_callbacks(std::move(callbacks))
{
    m_chipState = new EditorChipState(this);
    m_titleState = new EditorTitleState(this);

    QScreen* screen = QGuiApplication::primaryScreen();
    resize(panelSize(screen ? std::optional<QRect>(screen->availableGeometry()) : std::nullopt));
    setMinimumSize(960, 580);
    const QString title = initialTitle(m_opening.videoURL);
    setWindowTitle(title);
    m_titleState->setTitle(title);
    // A screen reader names the window by what it is for and tells which recording it holds.
    setAccessibleName(QStringLiteral("Review & Share"));
    setAccessibleDescription(title);
    setAttribute(Qt::WA_DeleteOnClose, false);
    OrvelWindowBackground::apply(this);

    // One length for the recording however the editor was opened, read from the file the edit
    // works on: the session's stop hands over the recorder's own figure, which can be a part of a
    // frame off the file's, and the totals, the last clip's end and the applied log would follow it.
    if (const auto read = LocalMediaAsset::duration(RecordingExportService::editSourceURL(m_opening.videoURL)))
        m_opening.videoDuration = *read;
    RecordingEditorState::Inputs inputs;
    inputs.videoURL = m_opening.videoURL;
    inputs.duration = m_opening.videoDuration;
    inputs.eventsURL = m_opening.eventsURL;
    inputs.canvasRect = m_opening.canvasRect;
    inputs.initialClips = startingClips(m_opening);
    m_state = new RecordingEditorState(std::move(inputs), std::move(stateServices), nullptr, this);

    // The view's callbacks hold the panel weakly: nothing happens once it is gone.
    QPointer<RecordingEditorPanel> weak(this);
    // The state lives inside the panel: the host's apply handler is the state's own (without one
    // the state answers its apply as refused).
    m_state->setOnApplyEdits(m_callbacks.onApplyEdits);
    m_state->setOnDone([weak] {
        if (weak)
            weak->finish(weak->m_callbacks.onDone);
    });
    m_state->setOnDiscard([weak] {
        if (weak)
            weak->finish(weak->m_callbacks.onDiscard);
    });
    m_state->setOnRerecord([weak] {
        if (!weak)
            return;
        const auto start = weak->m_callbacks.startRecording;
        weak->finish(weak->m_callbacks.onDiscard);
        if (start)
            QMetaObject::invokeMethod(qApp, start, Qt::QueuedConnection);
    });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header row: the title centred, the status chip at the trailing end.
    auto* header = new QWidget;
    header->setFixedHeight(40);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 6, 16, 6);
    auto* leading = new QWidget;
    leading->setFixedWidth(240);
    headerRow->addWidget(leading);
    headerRow->addStretch(1);
    m_titleButton = new EditorTitlebarTitleButton(m_titleState, [weak](const QString& name) {
        if (weak)
            weak->rename(name);
    });
    headerRow->addWidget(m_titleButton);
    headerRow->addStretch(1);
    m_chipSlot = new QWidget;
    m_chipSlot->setObjectName(QStringLiteral("statusChipSlot"));
    m_chipSlot->setFixedSize(240, 28);
    auto* chipLayout = new QHBoxLayout(m_chipSlot);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    chipLayout->addStretch(1);
    headerRow->addWidget(m_chipSlot);
    column->addWidget(header);

    m_view = new RecordingEditorView(m_state, m_chipState, std::move(viewServices));
    column->addWidget(m_view, 1);

    m_gifExport = new EditorGifExport(m_state, m_view, [weak] { return weak ? weak->m_titleState->title() : QString(); }, this);
    m_view->gifChrome()->onCancel = [weak] {
        if (weak)
            weak->m_gifExport->cancelGifExport();
    };
    EditorWindowLanes::Services lanes = EditorWindowLanes::Services::live();
    lanes.streamingProgress = m_callbacks.streamingProgress;
    lanes.observeStreaming = m_callbacks.observeStreaming;
    new EditorWindowLanes(this, std::move(lanes));
}

RecordingEditorPanel::~RecordingEditorPanel() = default;

void RecordingEditorPanel::attachPreview(bool audioOutput)
{
    if (!m_preview)
        m_preview = new EditorPreviewBinding(m_state, m_view, {audioOutput}, this);
    if (auto* lanes = findChild<EditorWindowLanes*>(QString(), Qt::FindDirectChildrenOnly))
        lanes->attachPreview(m_preview->preview());
}

void RecordingEditorPanel::showCentered(QScreen* screen)
{
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect available = screen->availableGeometry();
        move(available.center().x() - width() / 2, available.center().y() - height() / 2);
    }
    show();
    raise();
    activateWindow();
    m_view->setFocus(Qt::ActiveWindowFocusReason);
    QMetaObject::invokeMethod(m_state, [state = QPointer<RecordingEditorState>(m_state)] {
        if (state)
            state->loadOnAppear();
    }, Qt::QueuedConnection);
}

void RecordingEditorPanel::requestClose()
{
    if (m_closed)
        return;
    if (m_chipState->closeConfirmationRequested()) {
        m_chipState->setCloseConfirmationRequested(false);
        return;
    }
    if (!m_chipState->hasEdits()) {
        finish(m_callbacks.onDone);
        return;
    }
    m_chipState->setCloseConfirmationRequested(true);
}

void RecordingEditorPanel::finish(const std::function<void()>& hostAction)
{
    if (m_closed)
        return;
    m_closed = true;
    // Nothing plays or decodes once the panel is gone.
    if (m_preview)
        m_preview->teardown();
    if (hostAction)
        hostAction();
    hide();
    if (m_callbacks.didClose)
        m_callbacks.didClose(this);
}

void RecordingEditorPanel::rename(const QString& name)
{
    const QString& title = name;
    m_titleState->setTitle(title);
    setWindowTitle(title);
    setAccessibleDescription(title);
    // Written whole or not at all; a failed write leaves the title changed in the window only.
    QSaveFile file(nameFileURL(m_opening.videoURL));
    if (file.open(QIODevice::WriteOnly)) {
        const QJsonObject object{{QStringLiteral("name"), title}};
        file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
        file.commit();
    }
    MessageCenter::defaultCenter().post(RecordingWasRenamed{m_opening.videoURL});
    if (m_callbacks.renameRemote)
        m_callbacks.renameRemote(m_opening.videoURL);
}

void RecordingEditorPanel::closeEvent(QCloseEvent* event)
{
    // The window manager's close and the application's quit go through the same decision. With
    // nothing to lose the close is accepted, so a quit goes on; with edits the panel asks and the
    // close (and a quit) waits for the answer.
    requestClose();
    if (m_closed)
        event->accept();
    else
        event->ignore();
}

void RecordingEditorPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        requestClose();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace orvel
