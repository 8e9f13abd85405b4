#include "library/RecordingsWindow.h"

#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "design/OrvelAppearance.h"
#include "library/RecordingRowView.h"
#include "library/RecordingsListStyle.h"
#include "library/RecordingsListView.h"
#include "library/RecordingsManager.h"
#include "library/RecordingsRemoteServices.h"
#include "library/RecordingsSessionServices.h"
#include "library/StorageManager.h"
#include "library/StorageUsageLabel.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace orvel {

RecordingsWindow::RecordingsWindow(QWidget* parent)
    : RecordingsWindow(nullptr, parent)
{
}

RecordingsWindow::RecordingsWindow(RecordingsManager* store, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_store(store ? store : new RecordingsManager)
    , m_storeJustLoaded(store == nullptr)
{
    m_store->setParent(this);
    // Deleting a recording stops its upload first (the store asks its remote services, and this
    // session hand-off when none are installed).
    m_store->setUploadCanceller([](const QString& path) {
        if (const auto& remove = RecordingsSessionServices::shared().removeUploadTasks)
            remove(path);
    });
    build();
}

RecordingsWindow::~RecordingsWindow() = default;

void RecordingsWindow::build()
{
    setWindowTitle(QStringLiteral("My Recordings"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMinimumSize(460, minimumContentHeight);
    resize(initialWidth, initialHeight);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildContent();
    // The list's rows write their colours in as they are made: a scheme change makes them anew.
    connect(&OrvelAppearance::shared(), &OrvelAppearance::schemeChanged, this, [this] {
        const int scrolled = m_list->scrollArea()->verticalScrollBar()->value();
        delete m_usage->parentWidget();
        delete m_list;
        buildContent();
        m_list->scrollArea()->verticalScrollBar()->setValue(scrolled);
    });

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void RecordingsWindow::buildContent()
{
    auto* column = static_cast<QVBoxLayout*>(layout());
    // The usage figure stands where the title bar would carry it: a strip at the top, trailing.
    auto* bar = new QWidget(this);
    bar->setFixedHeight(usageBarHeight);
    bar->setAutoFillBackground(true);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, RecordingsListStyle::windowBackground());
    bar->setPalette(pal);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->addStretch();
    m_usage = new StorageUsageLabel(StorageManager::shared(), SettingsManager::shared(), bar);
    barRow->addWidget(m_usage);
    column->addWidget(bar);
    m_list = new RecordingsListView(*m_store, this);
    column->addWidget(m_list, 1);
}

int RecordingsWindow::listHeight(const std::vector<QDateTime>& dates, bool notSignedIn)
{
    if (dates.empty())
        return 320;
    // The connect banner stands above the list while signed out.
    int height = notSignedIn ? 61 : 5;
    QHash<qint64, int> perDay;
    const size_t counted = std::min<size_t>(dates.size(), 4);
    for (size_t i = 0; i < counted; ++i)
        ++perDay[dates[i].toLocalTime().date().startOfDay().toMSecsSinceEpoch()];
    for (const int n : std::as_const(perDay))
        height += RecordingsListView::headerHeight + RecordingRowView::rowHeight * n
            + RecordingsListView::sectionBottomPadding;
    return height;
}

void RecordingsWindow::sizeToList()
{
    // Only the four newest count. The store's recordings come newest first, so four of them are
    // enough; the hosted media (a page of them at most) come in the service's order.
    std::vector<QDateTime> dates;
    const std::vector<Recording>& recordings = m_store->recordings();
    for (size_t i = 0; i < std::min<size_t>(recordings.size(), 4); ++i)
        dates.push_back(recordings[i].createdAt);
    for (const RemoteRecording& m : m_store->remoteOnlyRecordings())
        dates.push_back(m.createdAt);
    std::stable_sort(dates.begin(), dates.end(), std::greater<>());
    const RecordingsRemoteServices* remote = m_store->remoteServices();
    const bool signedOut = remote && remote->isAuthenticated && !remote->isAuthenticated();
    const int height = usageBarHeight + listHeight(dates, signedOut);
    // Qt holds even a programmatic resize to the minimum size, while the floor is meant for the
    // user's dragging: a list shorter than the floor opens at its own height, and the floor comes
    // back with the first other size (resizeEvent).
    m_sizedHeight = height;
    setMinimumHeight(std::min(minimumContentHeight, height));
    resize(width(), height);
    if (!isVisible()) {
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
}

void RecordingsWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (minimumHeight() < minimumContentHeight && height() != m_sizedHeight)
        setMinimumHeight(minimumContentHeight);  // grows a window dragged shorter to the floor
}

void RecordingsWindow::show()
{
    // The store made with the window has just listed the folder; every later showing lists it
    // again.
    if (!std::exchange(m_storeJustLoaded, false))
        m_store->loadRecordings();
    StorageManager::shared().refresh(false);
    // The hosted media arrive later; the window keeps the size it takes now.
    QPointer<RecordingsManager> store(m_store);
    QTimer::singleShot(0, m_store, [store] {
        if (store)
            store->refreshRemoteRecordings();
    });
    sizeToList();
    QWidget::show();
    raise();
    activateWindow();
}

void RecordingsWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted())
        MessageCenter::defaultCenter().post(RecordingsWindowDidClose{});
}

} // namespace orvel
