/*
 * Shows local and remote recordings in one scrolling list, grouped by day, and builds widgets only
 * for the part near the viewport. A change in the store runs reload, which regroups the items and
 * decides which row widgets survive; layoutLines then gives each header and row a fixed y, and
 * updateVisible creates, places and drops widgets for the current scroll position. Scrolling and
 * resizing run updateVisible alone, while collapsing a day starts again from layoutLines. The
 * hashes of live rows and headers are shared by these steps, so a widget must leave its hash when
 * it is dropped, even if it is still fading out. Reading for the editor happens on a worker pool
 * and comes back to the main thread before it touches the view.
 */
#include "library/RecordingsListView.h"

#include "core/AppMessages.h"
#include "design/OrvelIcons.h"
#include "design/OrvelMotion.h"
#include "library/RecordingsListStyle.h"
#include "library/RecordingsManager.h"
#include "library/RecordingsSessionServices.h"
#include "platform/MainThread.h"
#include "platform/PoolTask.h"
#include "platform/desktop/DesktopWorkspace.h"
#include "platform/image/ImageBlur.h"

#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>

namespace orvel {

namespace {

// Rows kept alive beyond the visible part, above and below, so that scrolling a little does not
// rebuild them.
constexpr int kOverscan = 2 * RecordingRowView::rowHeight;

// The start of the date's local day. Through the zone object, fetched once per grouping: the
// local-time conversion reads the zone file anew each time, which ten thousand recordings feel.
qint64 dayKey(const QDateTime& date, const QTimeZone& zone)
{
    // Must give the same key as keyFor in daySections, since both fill one map; a difference would
    // split a day into two sections.
    return date.toTimeZone(zone).date().startOfDay(zone).toMSecsSinceEpoch();
}

// The path serves as hash key and is also looked up in the sets filled from ListItem::id(), so the
// two must stay equal for local recordings.
QString rowKey(const Recording& r) { return r.url; }
// The rows' entrance and exit: in from 0.95 of their size, out to 0.9, fading, about their centre.
constexpr double enterScale = 0.95;
constexpr double leaveScale = 0.9;

// A day header's chevron: pointing right while the day is collapsed and down while it is expanded,
// turning between the two with the list's own card animation.
class DayChevron : public QWidget {
public:
    static constexpr int side = 8;
    // The motion starts at the angle of the given state, so a header scrolled back into view shows
    // its state without turning; only setCollapsed gives it a new target.
    DayChevron(bool collapsed, QWidget* parent)
        : QWidget(parent), m_angle(this, OrvelAnimations::cardAppear(), collapsed ? 0.0 : 90.0)
    {
        setObjectName(QStringLiteral("dayChevron"));
        setFixedSize(side, side);
        // Lets a click on the chevron reach the header button beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setCollapsed(bool collapsed) { m_angle.setTarget(collapsed ? 0.0 : 90.0); }
    double angle() const { return m_angle.value(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The origin moves to the widget's centre first, so the rotation turns the symbol about
        // its own middle; its rectangle then runs from -4 to 4 both ways.
        p.translate(side / 2.0, side / 2.0);
        p.rotate(m_angle.value());
        OrvelIcons::paint(p, QStringLiteral("chevron.right"), QRectF(-side / 2.0, -side / 2.0, side, side),
                          RecordingsListStyle::textTertiary());
    }

private:
    WidgetMotion m_angle;
};

// Where the title starts: after the chevron and the row's spacing of 4.
constexpr int headerTextLeft = 16 + DayChevron::side + 4;

// The empty state's badge: its outer circle is blurred and spreads past the badge's 64 points, so
// the state itself paints it behind the badge, where the badge's own bounds would cut it off.
class EmptyState : public QWidget {
public:
    using QWidget::QWidget;
    // Set by makeEmptyState and owned by Qt as a child of this widget; until it is set nothing is
    // painted.
    QWidget* badge = nullptr;

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!badge)
            return;
        const qreal dpr = devicePixelRatioF();
        // A blur radius spreads about twice the Gaussian's standard deviation.
        constexpr double radius = 10;
        // With radius 10 the margin is 16, so the 64-point badge gets a 96-point image, 192 pixels
        // a side at a ratio of 2. Too small a margin would cut the halo off in a visible edge.
        constexpr int margin = int(radius * 1.5) + 1;
        const QRectF circle(badge->geometry());
        const QRectF bounds = circle.adjusted(-margin, -margin, margin, margin);
        QImage halo((bounds.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        halo.setDevicePixelRatio(dpr);
        halo.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the blur works on the image's pixels.
            QPainter p(&halo);
            p.setRenderHint(QPainter::Antialiasing);
            QColor outer = RecordingsListStyle::accent();
            outer.setAlphaF(0.12);
            p.setPen(Qt::NoPen);
            p.setBrush(outer);
            // Moves the circle from the widget's coordinates to the image's, where it starts at
            // (16, 16).
            p.drawEllipse(circle.translated(-bounds.topLeft()));
        }
        // The image is blurred in device pixels, so the deviation is scaled too: 5 points become
        // 10 pixels at a ratio of 2.
        gaussianBlur(halo, radius / 2.0 * dpr);
        QPainter(this).drawImage(bounds.topLeft(), halo);
    }
};

QWidget* makeEmptyState(QWidget* parent)
{
    auto* empty = new EmptyState(parent);
    auto* column = new QVBoxLayout(empty);
    column->setSpacing(12);
    column->addStretch();
    auto* badge = new QLabel(empty);
    empty->badge = badge;
    badge->setFixedSize(64, 64);
    // Drawn at twice the badge's 64 points. The ratio is set only after painting, so the
    // coordinates below are raw pixels: the disc of 112 comes out 56 points wide, and the symbol's
    // 48 pixels start at (128 - 48) / 2 = 40.
    QPixmap pixmap(128, 128);
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor inner = RecordingsListStyle::accent();
        inner.setAlphaF(0.08);
        p.setBrush(inner);
        p.drawEllipse(QRectF(8, 8, 112, 112));
        RecordingsListStyle::symbol(QStringLiteral("film.stack"), RecordingsListStyle::interactiveText(), 24)
            .paint(&p, QRect(40, 40, 48, 48));
    }
    pixmap.setDevicePixelRatio(2.0);
    badge->setPixmap(pixmap);
    column->addWidget(badge, 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("Nothing here yet"), empty);
    title->setFont(RecordingsListStyle::callout(QFont::DemiBold));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(RecordingsListStyle::textPrimary().name()));
    auto* hint = new QLabel(QStringLiteral("Hit record and your videos will show up here"), empty);
    hint->setFont(RecordingsListStyle::captionSmall());
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(RecordingsListStyle::textSecondary().name()));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    hint->setContentsMargins(20, 0, 20, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(title, 0, Qt::AlignHCenter);
    texts->addWidget(hint);
    column->addLayout(texts);
    column->addStretch();
    return empty;
}

} // namespace

// Groups both kinds of recording under the start of their local day, newest day first, and newest
// first within a day. Days without items get no section, so an empty result means that there is
// nothing to list.
std::vector<RecordingsListView::DaySection> RecordingsListView::daySections(const std::vector<Recording>& recordings,
                                                                           const std::vector<RemoteRecording>& remote)
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    std::map<qint64, std::vector<ListItem>, std::greater<>> byDay;
    // Recordings of one day come together in a sorted store: the day's bounds are worked out once
    // for each run of them.
    qint64 dayStart = 1, dayEnd = 0, key = 0;
    // The range starts out empty (from 1 to 0), so the first date always works out its day. After
    // that a date inside the range returns the stored key without any zone conversion.
    auto keyFor = [&](const QDateTime& date) {
        const qint64 at = date.toMSecsSinceEpoch();
        if (at < dayStart || at >= dayEnd) {
            const QDate day = date.toTimeZone(zone).date();
            key = day.startOfDay(zone).toMSecsSinceEpoch();
            dayStart = key;
            // The next day's own start is asked for rather than adding 24 hours, because a day on
            // which the clocks change lasts 23 or 25.
            dayEnd = day.addDays(1).startOfDay(zone).toMSecsSinceEpoch();
        }
        return key;
    };
    for (const Recording& r : recordings)
        byDay[keyFor(r.createdAt)].push_back({r});
    for (const RemoteRecording& m : remote)
        byDay[dayKey(m.createdAt, zone)].push_back({m});
    std::vector<DaySection> sections;
    sections.reserve(byDay.size());
    for (auto& [day, items] : byDay) {
        // The sort is stable and local items were added first, so a local and a remote item with
        // the same time keep that order from one reload to the next.
        std::stable_sort(items.begin(), items.end(), [](const ListItem& a, const ListItem& b) {
            return a.createdAt().toMSecsSinceEpoch() > b.createdAt().toMSecsSinceEpoch();
        });
        sections.push_back({QDateTime::fromMSecsSinceEpoch(day), std::move(items)});
    }
    return sections;
}

// Formats the day in the system locale's own order and in capitals, with the year only when it
// differs from now's. With the fallback patterns, 5 March 2024 reads "MAR 5" during 2024 and "MAR
// 5, 2024" a year later.
QString RecordingsListView::sectionTitle(const QDateTime& day, const QDateTime& now)
{
    const bool thisYear = day.toLocalTime().date().year() == now.toLocalTime().date().year();
    const icu::Locale locale(QLocale::system().name().toUtf8().constData());
    UErrorCode status = U_ZERO_ERROR;
    // The generator is used only after the status check below, since a failed creation may leave
    // it null.
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    icu::UnicodeString pattern;
    if (U_SUCCESS(status))
        pattern = generator->getBestPattern(icu::UnicodeString(thisYear ? "MMMd" : "MMMdyyyy"), status);
    // Catches a failure of either step above, creating the generator or asking it for a pattern.
    if (U_FAILURE(status))
        pattern = icu::UnicodeString(thisYear ? "MMM d" : "MMM d, yyyy");
    // ICU calls do nothing when handed a status that already holds an error, so it is cleared
    // before the formatter is built.
    status = U_ZERO_ERROR;
    icu::SimpleDateFormat formatter(pattern, locale, status);
    if (U_FAILURE(status))
        return QLocale::system().toString(day.toLocalTime().date(), QStringLiteral("MMM d")).toUpper();
    icu::UnicodeString text;
    formatter.format(static_cast<UDate>(day.toMSecsSinceEpoch()), text);
    text.toUpper(locale);
    // ICU and Qt both hold UTF-16, so the units are taken over as they are. This constructor
    // copies them, which matters because text ends with the function.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

RecordingsListView::RecordingsListView(RecordingsManager& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, RecordingsListStyle::windowBackground());
    setPalette(pal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* separator = new QWidget(this);
    separator->setFixedHeight(1);
    separator->setAutoFillBackground(true);
    QPalette sep = separator->palette();
    sep.setColor(QPalette::Window, RecordingsListStyle::separator());
    separator->setPalette(sep);
    column->addWidget(separator);
    // The connect banner stands above the list while the user is signed out.
    m_bannerSlot = new QWidget(this);
    auto* bannerRow = new QVBoxLayout(m_bannerSlot);
    bannerRow->setContentsMargins(16, 12, 16, 0);
    column->addWidget(m_bannerSlot);

    m_stack = new QStackedWidget(this);
    m_scroll = new QScrollArea(m_stack);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The canvas is sized by hand in layoutLines and resizeEvent, to the full height of the list,
    // even though most of its rows have no widget.
    m_scroll->setWidgetResizable(false);
    m_canvas = new QWidget;
    m_canvas->setPalette(pal);
    m_canvas->setAutoFillBackground(true);
    m_scroll->setWidget(m_canvas);
    // The viewport can change size while the list itself does not, for instance when the scroll
    // bar or the banner appears; eventFilter picks that up.
    m_scroll->viewport()->installEventFilter(this);
    m_scroll->viewport()->setAutoFillBackground(false);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateVisible(); });
    m_empty = makeEmptyState(m_stack);
    m_stack->addWidget(m_scroll);
    m_stack->addWidget(m_empty);
    column->addWidget(m_stack, 1);

    // The shared opener is looked up at each opening rather than stored, so one that is set after
    // this view was built is used as well.
    m_openEditor = [](const RecordingEditorOpening& o) {
        if (const auto& open = RecordingsSessionServices::shared().openEditor)
            open(o);
    };

    // Fetched before the first reload because the rows are built with it. It may be null, in which
    // case there is no banner.
    m_remote = m_store.remoteServices();
    connect(&m_store, &RecordingsManager::recordingsChanged, this, [this] { reload(); });
    connect(&m_store, &RecordingsManager::remoteRecordingsChanged, this, [this] { reload(); });
    if (m_remote)
        connect(m_remote, &RecordingsRemoteServices::sessionChanged, this, [this] { refreshBanner(); });
    refreshBanner();
    reload();
}

// Brings the banner in line with the session and can be called any number of times. Without an
// isAuthenticated function the user does not count as signed out, and if no banner could be made
// the slot stays hidden, so its margins take no space.
void RecordingsListView::refreshBanner()
{
    const bool signedOut = m_remote && m_remote->isAuthenticated && !m_remote->isAuthenticated();
    if (signedOut && !m_banner && m_remote->makeConnectBanner) {
        m_banner = m_remote->makeConnectBanner(m_bannerSlot);
        if (m_banner)
            m_bannerSlot->layout()->addWidget(m_banner);
    } else if (!signedOut && m_banner) {
        delete m_banner;
        m_banner = nullptr;
    }
    m_bannerSlot->setVisible(m_banner != nullptr);
}

RecordingsListView::~RecordingsListView() = default;


// The observations last only while the list is shown; hideEvent drops them. Showing it again
// assigns new ones over the old, so a message is not handled twice.
void RecordingsListView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    QPointer<RecordingsListView> self(this);
    auto reloadStore = [self](const auto&) {
        if (self)
            self->m_store.loadRecordings();
    };
    // A finished recording is announced once its files are in place: the reload lists it.
    m_recordingStopped = MessageObservation(MessageCenter::defaultCenter().observe<RecordingDidStop>(reloadStore));
    m_recordingRenamed = MessageObservation(
        MessageCenter::defaultCenter().observe<RecordingWasRenamed>([self](const RecordingWasRenamed& m) {
            if (!self)
                return;
            // The file is unchanged, so the reload would keep its row: rebuild it to read the name.
            if (RecordingRowView* row = self->m_rows.take(m.recordingURL)) {
                // take has already removed the row from the hash, so the coming reload cannot keep
                // it and updateVisible builds a new one that reads the new name. If no widget is
                // alive for the path, take returns null and there is nothing to drop.
                row->cancelDetails();
                row->hide();
                row->deleteLater();
            }
            self->m_store.loadRecordings();
        }));
}

void RecordingsListView::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    m_recordingStopped.reset();
    m_recordingRenamed.reset();
}

// Rebuilds the sections and sorts the live rows into those that stay and those that go. Kept rows
// are moved out of m_rows and m_remoteRows, so whatever is left there afterwards is dropped.
void RecordingsListView::reload()
{
    m_sections = daySections(m_store.recordings(), m_store.remoteOnlyRecordings());
    m_stack->setCurrentWidget(m_sections.empty() ? m_empty : static_cast<QWidget*>(m_scroll));
    // Headers show the day's count while collapsed: rebuilt with their sections.
    for (QToolButton* header : std::as_const(m_headers))
        header->deleteLater();
    m_headers.clear();
    // Rows whose recording is unchanged keep their widget (and its loaded picture).
    QHash<QString, RecordingRowView*> kept;
    QHash<QString, RemoteRecordingRowView*> keptRemote;
    for (const DaySection& s : m_sections) {
        for (const ListItem& item : s.items) {
            if (const Recording* r = item.local()) {
                // A row survives only if the creation time, the size (when the load supplied one)
                // and the file's modification time still match. An edit that leaves the size alone
                // still changes the last of these, so the row is rebuilt.
                auto it = m_rows.find(rowKey(*r));
                // A composite replaced in place (an applied edit) is read again.
                // (A load lists names only; the row read its size when it was made.)
                if (it != m_rows.end() && it.value()->recording().createdAt == r->createdAt
                    && (r->fileSize == Recording::sizeNotRead || it.value()->recording().fileSize == r->fileSize)
                    && m_rowModified.value(it.key()) == QFileInfo(r->url).lastModified()) {
                    kept.insert(it.key(), it.value());
                    m_rows.erase(it);
                }
            } else if (auto it = m_remoteRows.find(item.id()); it != m_remoteRows.end() && it.value()->media() == *item.remote()) {
                keptRemote.insert(it.key(), it.value());
                m_remoteRows.erase(it);
            }
        }
    }
    // A row whose item is gone from the list leaves with the transition; one whose item changed is
    // replaced at once.
    QSet<QString> listed;
    // Holds the items of collapsed days too, so that "gone from the list" is not confused with
    // "not shown at the moment".
    for (const DaySection& s : m_sections)
        for (const ListItem& item : s.items)
            listed.insert(item.id());
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        // The row may live on through its fade, so its read is stopped here rather than when it is
        // deleted.
        it.value()->cancelDetails();
        if (!listed.contains(it.key()) && it.value()->isVisible()) {
            leaveAndDelete(it.value());
        } else {
            it.value()->hide();
            it.value()->deleteLater();
        }
    }
    for (auto it = m_remoteRows.cbegin(); it != m_remoteRows.cend(); ++it) {
        if (!listed.contains(it.key()) && it.value()->isVisible()) {
            leaveAndDelete(it.value());
        } else {
            it.value()->hide();
            it.value()->deleteLater();
        }
    }
    // The kept rows go back before the layout runs; otherwise updateVisible would find no widgets
    // and build them all again.
    m_rows = kept;
    m_remoteRows = keptRemote;
    layoutLines();
}

// Assigns a y and a height to each header and each row of an expanded day, without creating
// widgets. An expanded day with three rows takes the header height, 3 * 72 = 216 and the bottom
// padding; a collapsed one takes the header height alone. The lines come out in rising y, which
// the binary search in updateVisible depends on.
void RecordingsListView::layoutLines()
{
    m_lines.clear();
    int y = topPadding;
    for (int s = 0; s < int(m_sections.size()); ++s) {
        m_lines.push_back({true, s, 0, y, headerHeight});
        y += headerHeight;
        if (isCollapsed(m_sections[s].day))
            continue;
        for (int i = 0; i < int(m_sections[s].items.size()); ++i) {
            m_lines.push_back({false, s, i, y, RecordingRowView::rowHeight});
            y += RecordingRowView::rowHeight;
        }
        y += sectionBottomPadding;
    }
    m_contentHeight = y;
    // The lines must be complete by now: a shorter canvas can move the scroll bar, and that runs
    // updateVisible at once.
    m_canvas->resize(m_scroll->viewport()->width(), y);
    QSet<QString> shown;
    for (const Line& line : m_lines)
        if (!line.header)
            shown.insert(m_sections[line.section].items[line.item].id());
    // Items that were not in the previous layout get the entrance; on the first layout nothing
    // does, so the list does not fade in row by row.
    m_enteringItems = m_laidOut ? shown - m_shownItems : QSet<QString>();
    m_shownItems = shown;
    m_laidOut = true;
    updateVisible();
    // Cleared right after use, so a new item that is first scrolled into view later appears
    // without the entrance.
    m_enteringItems.clear();
}

// Fades a row out and then deletes it. The callers take it out of the hashes, so if its item comes
// back during the fade a second widget is built and this one still goes.
void RecordingsListView::leaveAndDelete(QWidget* row)
{
    // Behind the rows and headers that take its place at once.
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->lower();
    // The canvas may delete the row before the transition ends, so the callback checks that it
    // still exists.
    QPointer<QWidget> gone(row);
    OrvelTransition::leave(row, leaveScale, OrvelAnimations::cardAppear(), [gone] {
        if (gone) {
            gone->hide();
            gone->deleteLater();
        }
    });
}

// Makes the live widgets match the window around the scroll position: it builds what is missing,
// places what is in range and drops the rest. With a scroll value of 1000 and a viewport of 600,
// the window runs from 1000 - 144 = 856 to 1744.
void RecordingsListView::updateVisible()
{
    const int top = m_scroll->verticalScrollBar()->value() - kOverscan;
    const int bottom = m_scroll->verticalScrollBar()->value() + m_scroll->viewport()->height() + kOverscan;
    const int width = m_scroll->viewport()->width();
    // The first line that reaches into the window: lines are sorted by y.
    auto first = std::lower_bound(m_lines.begin(), m_lines.end(), top,
                                  [](const Line& l, int y) { return l.y + l.height <= y; });
    QSet<qint64> headersInView;
    QSet<QString> rowsInView;
    QSet<QString> remoteRowsInView;
    for (auto it = first; it != m_lines.end() && it->y < bottom; ++it) {
        const DaySection& section = m_sections[it->section];
        if (it->header) {
            const qint64 key = section.day.toMSecsSinceEpoch();
            headersInView.insert(key);
            // This reference points into the hash, as the ones for rows below do. The functions
            // that make the widgets must not add to the same hash, because growing it could move
            // the entry before it is assigned.
            QToolButton*& header = m_headers[key];
            if (!header)
                header = makeHeader(section);
            // Set on each pass, since collapsing a day or changing the width moves widgets that
            // are already alive.
            header->setGeometry(0, it->y, width, it->height);
            header->show();
        } else if (const Recording* r = section.items[it->item].local()) {
            const QString key = rowKey(*r);
            rowsInView.insert(key);
            RecordingRowView*& row = m_rows[key];
            if (!row) {
                row = makeRow(*r);
                // The time reload compares with later; it is stored when the row is built and
                // replaced whenever the row is rebuilt.
                m_rowModified.insert(key, QFileInfo(r->url).lastModified());
                if (m_enteringItems.contains(key))
                    OrvelTransition::appear(row, enterScale, OrvelAnimations::cardAppear());
            }
            row->setGeometry(0, it->y, width, it->height);
            row->show();
        } else {
            const RemoteRecording& m = *section.items[it->item].remote();
            remoteRowsInView.insert(m.hashedId);
            RemoteRecordingRowView*& row = m_remoteRows[m.hashedId];
            if (!row) {
                row = makeRemoteRow(m);
                if (m_enteringItems.contains(m.hashedId))
                    OrvelTransition::appear(row, enterScale, OrvelAnimations::cardAppear());
            }
            row->setGeometry(0, it->y, width, it->height);
            row->show();
        }
    }
    // What left the window goes, and with it any read of its details still running.
    for (auto it = m_headers.begin(); it != m_headers.end();) {
        if (!headersInView.contains(it.key())) {
            it.value()->deleteLater();
            it = m_headers.erase(it);
        } else {
            ++it;
        }
    }
    // A row out of view because its item left the lines (its day collapsed) leaves with the
    // transition; one scrolled away goes at once.
    const auto drop = [this](QWidget* row, const QString& id) {
        // While the list itself is hidden isVisible is false, so the row is deleted without a
        // transition.
        if (!m_shownItems.contains(id) && row->isVisible()) {
            leaveAndDelete(row);
            return;
        }
        row->hide();
        row->deleteLater();
    };
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!rowsInView.contains(it.key())) {
            // Stopped before the row is handed on, because a collapsed row stays alive for the
            // length of its fade.
            it.value()->cancelDetails();
            drop(it.value(), it.key());
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_remoteRows.begin(); it != m_remoteRows.end();) {
        if (!remoteRowsInView.contains(it.key())) {
            drop(it.value(), it.key());
            it = m_remoteRows.erase(it);
        } else {
            ++it;
        }
    }
}

QString RecordingsListView::collapsedCount(int count)
{
    return QString::number(count);
}

QToolButton* RecordingsListView::makeHeader(const DaySection& section)
{
    auto* header = new QToolButton(m_canvas);
    const bool collapsed = isCollapsed(section.day);
    // The chevron is drawn over a blank icon of its size, which keeps the title beside it.
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QPixmap blank(DayChevron::side, DayChevron::side);
    blank.fill(Qt::transparent);
    header->setIcon(QIcon(blank));
    header->setIconSize(QSize(DayChevron::side, DayChevron::side));
    header->setAutoRaise(true);
    header->setCursor(Qt::PointingHandCursor);
    header->setFocusPolicy(Qt::NoFocus);
    header->setText(sectionTitle(section.day));
    header->setFont(RecordingsListStyle::sectionHeader());
    // The whole header line is the target, at least a comfortable row high.
    header->setMinimumHeight(28);
    header->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; color: %1;"
                                         " padding: 8px 16px; text-align: left; spacing: 4px; }")
                              .arg(RecordingsListStyle::textSecondary().name()));
    // Created before the count label on purpose of lookup: DayChevron has no Q_OBJECT, so
    // findChild matches it as a QWidget and returns the first direct child.
    new DayChevron(collapsed, header);
    // Installed before updateVisible gives the header its geometry, since the resize that follows
    // is what puts the chevron in place.
    header->installEventFilter(this);
    showDayState(header, collapsed, int(section.items.size()));
    // Copied for the click handler, because section refers into m_sections, which the next reload
    // replaces.
    const QDateTime day = section.day;
    connect(header, &QToolButton::clicked, this, [this, day] { toggleDay(day); });
    return header;
}

// Brings the tooltip, chevron and count label in line with the state. A label that is already
// there is left as it is; reload builds new headers, so a changed count arrives with them.
void RecordingsListView::showDayState(QToolButton* header, bool collapsed, int count)
{
    header->setToolTip(collapsed ? QStringLiteral("Expand") : QStringLiteral("Collapse"));
    if (auto* chevron = header->findChild<DayChevron*>(QString(), Qt::FindDirectChildrenOnly))
        chevron->setCollapsed(collapsed);
    QLabel* shown = header->findChild<QLabel*>(QStringLiteral("dayCount"), Qt::FindDirectChildrenOnly);
    if (!collapsed) {
        delete shown;
        return;
    }
    if (shown)
        return;
    // The day's count, smaller and fainter, 4 points after the title.
    auto* label = new QLabel(collapsedCount(count), header);
    label->setObjectName(QStringLiteral("dayCount"));
    label->setFont(RecordingsListStyle::captionSmall());
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(RecordingsListStyle::textTertiary().name()));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->adjustSize();
    // headerTextLeft is 16 + 8 + 4 = 28, so after a title 50 wide the count starts at 28 + 50 + 4
    // = 82. The 16 and the 4 repeat the padding and spacing of the header's style sheet and must
    // change with them.
    const int x = headerTextLeft + QFontMetrics(header->font()).horizontalAdvance(header->text()) + 4;
    // A new header has not been given its geometry yet, so its minimum height serves as a floor;
    // eventFilter centres the label again on the resize.
    label->move(x, (std::max(header->height(), header->minimumHeight()) - label->height()) / 2);
    label->show();
}

// Absent when the day has no header widget at the moment, as when it is scrolled out of range.
std::optional<double> RecordingsListView::chevronAngle(const QDateTime& day) const
{
    const QToolButton* header = headerFor(day);
    const auto* chevron = header ? header->findChild<DayChevron*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    return chevron ? std::optional<double>(chevron->angle()) : std::nullopt;
}

// The collapsed days are kept by the start of the day in milliseconds, not by section index, so
// the choice survives a reload that adds or removes days.
void RecordingsListView::toggleDay(const QDateTime& day)
{
    const qint64 key = day.toMSecsSinceEpoch();
    if (m_collapsedDays.contains(key))
        m_collapsedDays.remove(key);
    else
        m_collapsedDays.insert(key);
    // The header stays, so its chevron turns as the rows come and go.
    if (QToolButton* header = m_headers.value(key)) {
        int count = 0;
        for (const DaySection& section : m_sections)
            if (section.day.toMSecsSinceEpoch() == key)
                count = int(section.items.size());
        showDayState(header, m_collapsedDays.contains(key), count);
    }
    layoutLines();
}

RecordingRowView* RecordingsListView::makeRow(const Recording& listed)
{
    // The library lists names only: a row read into view reads its own file's size.
    Recording recording = listed;
    // Reading sizes here limits the file access to rows near the viewport. A size that cannot be
    // read becomes 0.
    if (recording.fileSize == Recording::sizeNotRead)
        recording.fileSize = RecordingsManager::readFileSize(recording.url).value_or(0);
    RecordingRowView::Callbacks callbacks;
    const QString path = recording.url;
    callbacks.onOpenInFinder = [path] { DesktopWorkspace::activateFileViewerSelecting(path); };
    // The callbacks hold a copy of the recording, with its size filled in, because the store's
    // list may change while the row is alive.
    callbacks.onTrim = [this, recording] { openEditor(recording); };
    callbacks.onDelete = [this, recording] { deleteRecording(recording); };
    return new RecordingRowView(recording, std::move(callbacks), m_remote, m_canvas);
}

RemoteRecordingRowView* RecordingsListView::makeRemoteRow(const RemoteRecording& media)
{
    QPointer<RecordingsListView> self(this);
    auto onDelete = [self, media] {
        // After the confirmation's own handling has returned; the row goes with the store's change.
        QMetaObject::invokeMethod(
            self,
            [self, media] {
                if (self)
                    self->m_store.deleteRemoteRecording(media);
            },
            Qt::QueuedConnection);
    };
    return new RemoteRecordingRowView(media, std::move(onDelete), m_remote, m_canvas);
}

// Loads the recording on the rows' worker threads so the window does not stall, then opens the
// editor on the main thread. The view may be gone by then, so self is checked there and not on the
// worker.
void RecordingsListView::openEditor(const Recording& recording)
{
    QPointer<RecordingsListView> self(this);
    const QString path = recording.url;
    runInPool(&RecordingRowView::detailsPool(), [self, path] {
        auto opening = RecordingEditorOpening::load(path);
        if (!opening)
            return;  // unreadable or too short: nothing opens
        runOnMain([self, opening = std::move(*opening)]() mutable {
            if (!self || !self->m_openEditor)
                return;
            // An applied edit reloads the store; the composite's new modification time then makes
            // reload replace the row.
            opening.afterChange = [self] {
                if (self)
                    self->m_store.loadRecordings();
            };
            self->m_openEditor(opening);
        });
    });
}

void RecordingsListView::deleteRecording(const Recording& recording)
{
    // After the confirmation's own handling has returned: the row that asked goes with the reload.
    QPointer<RecordingsListView> self(this);
    // With this as the context object, Qt drops the queued call if the view is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [self, recording] {
            if (self)
                self->m_store.deleteRecording(recording);
        },
        Qt::QueuedConnection);
}

// Includes rows in the margin beyond the viewport, since isVisible does not consider clipping by
// the scroll area. The hash has no order, so the rows are sorted from top to bottom.
QList<RecordingRowView*> RecordingsListView::visibleRows() const
{
    QList<RecordingRowView*> rows;
    for (RecordingRowView* row : m_rows) {
        if (row->isVisible())
            rows << row;
    }
    std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
    return rows;
}

// Null for a listed recording too while it is scrolled out of range or its day is collapsed.
RecordingRowView* RecordingsListView::rowFor(const QString& recordingPath) const
{
    return m_rows.value(recordingPath, nullptr);
}

RemoteRecordingRowView* RecordingsListView::remoteRowFor(const QString& hashedId) const
{
    return m_remoteRows.value(hashedId, nullptr);
}

// The day must be the exact start of the day that its section carries; another time on that date
// finds nothing.
QToolButton* RecordingsListView::headerFor(const QDateTime& day) const
{
    return m_headers.value(day.toMSecsSinceEpoch(), nullptr);
}

void RecordingsListView::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // Line positions do not depend on the width, so the stored height still holds and no new
    // layout is needed.
    m_canvas->resize(m_scroll->viewport()->width(), m_contentHeight);
    updateVisible();
}

// Watches the headers and the scroll viewport, and passes the event on so that each still handles
// its own resize.
bool RecordingsListView::eventFilter(QObject* watched, QEvent* event)
{
    // The chevron and a collapsed day's count stay centred on the header line as it takes its height.
    if (event->type() == QEvent::Resize)
        if (auto* header = qobject_cast<QToolButton*>(watched)) {
            // Only y changes; the x that showDayState worked out from the title's width stays.
            if (auto* count = header->findChild<QLabel*>(QStringLiteral("dayCount"), Qt::FindDirectChildrenOnly))
                count->move(count->x(), (header->height() - count->height()) / 2);
            if (auto* chevron = header->findChild<DayChevron*>(QString(), Qt::FindDirectChildrenOnly))
                chevron->move(16, (header->height() - chevron->height()) / 2);
        }
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) {
        m_canvas->resize(m_scroll->viewport()->width(), m_contentHeight);
        updateVisible();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace orvel
