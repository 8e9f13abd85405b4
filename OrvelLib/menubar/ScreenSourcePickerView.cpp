/*
 * Builds the sheet for choosing what to record and keeps it in step with the shared picker
 * manager. The constructor lays out either a lone repair button or the full set of grids, area row
 * and audio switch. The manager's signals all lead to rebuild, which compares a signature of the
 * content and replaces the tiles only when it differs. Display tiles are made at once, while
 * window tiles are made row by row as they scroll into view. A choice is written to the shared
 * managers, and the tiles change when the manager reports it back.
 */
#include "menubar/ScreenSourcePickerView.h"

#include "capture/ContentPickerManager.h"
#include "core/SettingsManager.h"
#include "design/OrvelButton.h"
#include "design/OrvelColors.h"
#include "design/OrvelDivider.h"
#include "design/OrvelLabel.h"
#include "design/OrvelSectionHeader.h"
#include "design/OrvelTypography.h"
#include "menubar/ScreenSourceTile.h"
#include "menubar/ToggleSwitch.h"
#include "overlays/AreaSelectionController.h"
#include "platform/capture/CaptureBackendLoader.h"
#include "platform/capture/ShareableContent.h"
#include "platform/x11/WindowIcon.h"

#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace orvel {

namespace {
// Three columns and two gaps take 3 * 116 + 2 * 12 = 372, which fits the 376 left of the sheet's
// 408 after its margins of 16. The tile height of 94 must match ScreenSourceTile::sizeHint, since
// window tiles are placed by this number and not by a layout.
constexpr int columnWidth = 116;
constexpr int columnGap = 12;
constexpr int sheetWidth = 408;
constexpr int tileHeight = 94;
constexpr int windowRowPitch = tileHeight + 12;

void clear(QGridLayout* grid)
{
    // Later, not now: a tile's own click may be what led here.
    while (QLayoutItem* item = grid->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Hidden at once, because the old tile lives on until the event loop deletes it and
            // would otherwise show among the new ones.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the item over to the caller. Deleting it leaves its widget alone, which is
        // why the widget is dealt with separately.
        delete item;
    }
}
// Waits for an area pick and stores the area chosen; a cancelled pick changes nothing.
QCoro::Task<> pickAreaIntoSelection()
{
    // The sheet may be gone by the time this resumes, so the code after it uses only shared
    // objects and nothing of the view.
    const std::optional<AreaSelection> area = co_await AreaSelectionController::shared().pickArea();
    if (!area)
        co_return;
    ContentPickerManager::shared().setSelection(ScreenShareSelection::areaSelection(*area));
    SettingsManager::shared().setScreenEnabled(true);
}

// The pill of the area row, ringed in blue while an area is the selection.
class AreaRowButton : public OrvelButton {
public:
    explicit AreaRowButton(QWidget* parent)
        : OrvelButton(Style::pill, QString(), parent)
    {
    }
    void setSelected(bool selected)
    {
        m_selected = selected;
        update();
    }

protected:
    // The capsule's fill is the primary colour at 0.12 under the pointer and 0.06 otherwise, and
    // changes as the pointer comes and goes; no highlight on top of it.
    Look currentLook() const override
    {
        Look l = OrvelButton::currentLook();
        // Replaces whatever fill the base look carries, so the hover shade is decided here alone.
        l.fill = OrvelColors::withOpacity(OrvelColors::textPrimary(), isHovered() ? 0.12 : 0.06);
        l.highlight = 0;
        return l;
    }
    const OrvelAnimation& currentAnimation() const override
    {
        // Zero duration makes the change immediate. It is static because the caller receives a
        // reference.
        static const OrvelAnimation atOnce{0, QEasingCurve()};
        return atOnce;
    }
    void paintEvent(QPaintEvent* event) override
    {
        OrvelButton::paintEvent(event);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Each outline is inset by half its pen width, 0.5 for the 1 wide edge and 1 for the 2
        // wide ring, so the stroke stays inside the widget and isn't cut off.
        if (!m_selected) {
            // The faint fill alone hardly parts from the sheet: an edge that does.
            const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            p.setPen(QPen(OrvelColors::controlBoundary(), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
            return;
        }
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(QPen(OrvelColors::interactiveText(), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }

private:
    bool m_selected = false;
};

} // namespace

ScreenSourcePickerView::ScreenSourcePickerView(bool permissionBroken, std::function<void()> onFixPermission,
                                               std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), m_dismiss(std::move(dismiss))
{
    setFixedWidth(sheetWidth);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(12);
    // In this form the sheet holds only the button. The early return leaves m_screens,
    // m_windowsCanvas and m_areaRow null, and no manager signal is connected; showEvent and
    // rebuild test m_screens to tell the two forms apart.
    if (permissionBroken) {
        auto* fix = new OrvelButton(OrvelButton::Style::plain, QStringLiteral("Check screen capture\u2026"), this);
        fix->setSymbol(QStringLiteral("exclamationmark.triangle.fill"), 12);
        fix->setSymbolColor([] { return OrvelColors::error(); });
        fix->setFill(OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.06));
        fix->setLabelFont(OrvelTypography::body());
        fix->setIconSpacing(6);
        fix->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The callback may be empty, and calling an empty std::function throws.
        connect(fix, &QAbstractButton::clicked, this, [fix = std::move(onFixPermission)] {
            if (fix)
                fix();
        });
        v->addWidget(fix);
        return;
    }
    v->addWidget(new OrvelSectionHeader(QStringLiteral("Screens"), this));
    auto* screens = new QWidget(this);
    m_screens = new QGridLayout(screens);
    m_screens->setContentsMargins(0, 0, 0, 0);
    m_screens->setHorizontalSpacing(columnGap);
    m_screens->setVerticalSpacing(12);
    v->addWidget(screens);

    m_windowsHeader = new OrvelSectionHeader(QStringLiteral("Windows"), this);
    v->addWidget(m_windowsHeader);
    m_windowsScroll = new QScrollArea(this);
    m_windowsScroll->setFrameShape(QFrame::NoFrame);
    m_windowsScroll->setWidgetResizable(true);
    m_windowsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The grid shows the popover's own background through it, in either scheme.
    m_windowsScroll->setAutoFillBackground(false);
    m_windowsScroll->viewport()->setAutoFillBackground(false);
    m_windowsScroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // The window tiles sit at their grid places on this canvas; a row's tiles are made when the
    // row first scrolls into view.
    m_windowsCanvas = new QWidget;
    m_windowsCanvas->setAutoFillBackground(false);
    // The scroll area takes ownership of the canvas here, so it is created without a parent.
    m_windowsScroll->setWidget(m_windowsCanvas);
    connect(m_windowsScroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &ScreenSourcePickerView::makeVisibleWindowTiles);
    v->addWidget(m_windowsScroll);

    v->addWidget(new OrvelDivider(0, this));

    auto* areaRow = new AreaRowButton(this);
    m_areaRow = areaRow;
    areaRow->setSymbol(QStringLiteral("rectangle.dashed"), 12);
    areaRow->setFill(OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.06));
    areaRow->setLabelFont(OrvelTypography::body());
    areaRow->setIconSpacing(6);
    areaRow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(areaRow, &QAbstractButton::clicked, this, [this] {
        // The popover closes before the screens are covered; the pick outlives it.
        if (m_dismiss)
            m_dismiss();
        // A free function, so nothing of this view is needed once dismiss has run. The coroutine
        // carries on by itself after the returned task is dropped.
        pickAreaIntoSelection();
    });
    v->addWidget(areaRow);

    auto* audio = new QWidget(this);
    auto* h = new QHBoxLayout(audio);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(new OrvelLabel(QStringLiteral("Record computer audio"), OrvelTypography::body(),
                                [] { return OrvelColors::textPrimary(); }, audio));
    h->addStretch(1);
    auto* sw = new ToggleSwitch(audio);
    sw->setAccessibleName(QStringLiteral("Record computer audio"));
    // Set before the connection below, so showing the stored value doesn't write it back.
    sw->setChecked(SettingsManager::shared().includeAudio());
    connect(sw, &QAbstractButton::toggled, this, [](bool on) { SettingsManager::shared().setIncludeAudio(on); });
    // Follows changes made elsewhere. This can't loop with the connection above, as the button
    // emits toggled only when its checked state really changes.
    connect(&SettingsManager::shared(), &SettingsManager::includeAudioChanged, sw,
            [sw] { sw->setChecked(SettingsManager::shared().includeAudio()); });
    h->addWidget(sw);
    v->addWidget(audio);

    auto& picker = ContentPickerManager::shared();
    // One change may raise several of these signals; the signature test in rebuild absorbs the
    // repeats.
    for (auto signal : {&ContentPickerManager::availableDisplaysChanged, &ContentPickerManager::availableWindowsChanged,
                        &ContentPickerManager::displayThumbnailsChanged, &ContentPickerManager::windowThumbnailsChanged,
                        &ContentPickerManager::selectionChanged})
        connect(&picker, signal, this, &ScreenSourcePickerView::rebuild);
    rebuild();
}

QList<ScreenSourceTile*> ScreenSourcePickerView::tiles() const
{
    // Window tiles whose row has not been scrolled to are missing here, and tiles replaced by a
    // rebuild are still included until the event loop deletes them.
    return findChildren<ScreenSourceTile*>();
}

void ScreenSourcePickerView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Asks for current sources each time the sheet appears; the results arrive through the signals
    // connected in the constructor.
    if (m_screens)
        ContentPickerManager::shared().refresh(true);
}

QWidget* ScreenSourcePickerView::makeTile(const QString& title, bool selected, const QImage& thumbnail,
                                          const QString& symbol, const QImage& icon, std::function<void()> choose)
{
    // Made without a parent: the caller must give it one, through the grid's addWidget or through
    // setParent.
    auto* tile = new ScreenSourceTile(title, selected, thumbnail, symbol, icon);
    connect(tile, &QAbstractButton::clicked, this, [this, choose = std::move(choose)] {
        // Storing the choice may lead to a rebuild that discards this very tile, which is why the
        // tiles are removed with deleteLater. Closing the sheet comes last, after both settings
        // are stored.
        choose();
        SettingsManager::shared().setScreenEnabled(true);
        if (m_dismiss)
            m_dismiss();
    });
    return tile;
}

void ScreenSourcePickerView::rebuild()
{
    if (!m_screens)
        return;
    auto& picker = ContentPickerManager::shared();
    const ScreenShareSelection selection = picker.selection();
    using Kind = ScreenShareSelection::Kind;
    // Rebuilding replaces every tile (and any hover or press on one): only when something shown
    // has changed.
    QString signature = QString::number(qulonglong(selection.hash()));
    // The ids and names catch sources that come, go or are renamed. An image's cacheKey changes
    // when its content is replaced, so thumbnails are compared without reading pixels.
    for (const auto& d : picker.availableDisplays())
        signature += QStringLiteral("|d%1:%2").arg(d.id).arg(d.name);
    for (const auto& w : picker.availableWindows())
        signature += QStringLiteral("|w%1:%2").arg(w.id).arg(w.displayName());
    for (const auto& [id, image] : picker.displayThumbnails())
        signature += QStringLiteral("|td%1:%2").arg(id).arg(image.cacheKey());
    for (const auto& [id, image] : picker.windowThumbnails())
        signature += QStringLiteral("|tw%1:%2").arg(id).arg(image.cacheKey());
    // The area row is updated in place before the comparison, as it is not one of the tiles that
    // the signature guards.
    if (m_areaRow) {
        const bool isArea = selection.kind == Kind::area;
        m_areaRow->setText(isArea ? QStringLiteral("Area selected \u2014 reselect\u2026") : QStringLiteral("Select area\u2026"));
        // The member has the general type because AreaRowButton is local to this source file; the
        // constructor assigns nothing else to it.
        static_cast<AreaRowButton*>(m_areaRow)->setSelected(isArea);
    }
    // The first call always passes: the stored signature is still empty, while the new one starts
    // with the hash.
    if (signature == m_shownSignature)
        return;
    m_shownSignature = signature;
    clear(m_screens);
    const auto& displays = picker.availableDisplays();
    // A source with no thumbnail yet gets a null image, for which the tile draws its icon instead.
    const auto thumb = [](const std::map<uint32_t, QImage>& map, uint32_t id) {
        auto it = map.find(id);
        return it == map.end() ? QImage() : it->second;
    };
    // With one display or none there is a single tile, which selects the active display and not a
    // particular id.
    if (displays.size() < 2) {
        const QImage t = displays.empty() ? QImage() : thumb(picker.displayThumbnails(), displays.front().id);
        m_screens->addWidget(makeTile(QStringLiteral("Entire screen"), selection.kind == Kind::activeDisplay, t,
                                      QStringLiteral("display"), {},
                                      [] { ContentPickerManager::shared().setSelection(ScreenShareSelection::activeDisplay()); }),
                             0, 0, Qt::AlignLeft | Qt::AlignTop);
    } else {
        const uint32_t main = CaptureBackendLoader::shared().mainDisplayID();
        int i = 0;
        for (const auto& d : displays) {
            // The active display has no tile of its own here, so the main display's tile is marked
            // for it. Clicking that tile stores the display's id.
            const bool selected = (selection.kind == Kind::display && selection.displayID == d.id)
                || (selection.kind == Kind::activeDisplay && d.id == main);
            // Copied for the lambda, which runs long after this loop and perhaps after the list
            // has changed.
            const uint32_t id = d.id;
            // Fills rows of three: the fifth display (i = 4) lands in row 1, column 1.
            m_screens->addWidget(makeTile(d.name, selected, thumb(picker.displayThumbnails(), d.id), QStringLiteral("display"), {},
                                          [id] { ContentPickerManager::shared().setSelection(ScreenShareSelection::display(id)); }),
                                 i / 3, i % 3, Qt::AlignLeft | Qt::AlignTop);
            ++i;
        }
    }
    // Empty columns keep their width too, so a lone tile stays in the first column, in line with
    // the window tiles below.
    for (int c = 0; c < 3; ++c)
        m_screens->setColumnMinimumWidth(c, columnWidth);

    // Only direct children are the tiles; anything inside a tile goes with it.
    for (QWidget* tile : m_windowsCanvas->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        tile->hide();
        tile->deleteLater();  // later: a tile's own click may be what led here
    }
    const auto& windows = picker.availableWindows();
    m_windowsHeader->setVisible(!windows.empty());
    m_windowsScroll->setVisible(!windows.empty());
    m_windowEntries.clear();
    // Entries are copies, so a row made later by scrolling shows the same windows and selection
    // this rebuild saw, even if the manager's list has moved on.
    for (const auto& w : windows)
        m_windowEntries.push_back({w, selection.kind == Kind::window && selection.window == w,
                                   thumb(picker.windowThumbnails(), w.id)});
    // Rounds up: 7 windows give 9 / 3 = 3 rows, and none give 0.
    const int rows = (int(windows.size()) + 2) / 3;
    m_windowRowsMade.assign(size_t(rows), false);
    // The last row needs no gap under it, and 2 are spare: 3 rows give 3 * 106 - 12 + 2 = 308.
    m_windowsCanvas->setFixedSize(3 * columnWidth + 2 * columnGap,
                                  rows > 0 ? rows * windowRowPitch - 12 + 2 : 0);
    // One row gives 108 and two give 214; from three rows on the height stops at 280 and the list
    // scrolls.
    m_windowsScroll->setFixedHeight(std::min(280, rows * windowRowPitch + 2));
    // Must follow the entries, the row flags and the fixed height, all of which it reads.
    makeVisibleWindowTiles();
    adjustSize();
    // The enclosing window has to follow the sheet's new height. When the sheet is itself the
    // window, the line above has already done it.
    if (auto* top = window(); top && top != this && top->isWindow())
        top->adjustSize();
}

void ScreenSourcePickerView::makeVisibleWindowTiles()
{
    if (!m_windowsCanvas)
        return;
    // The scroll view's fixed height is what shows, laid out or not yet.
    const int top = m_windowsScroll->verticalScrollBar()->value();
    const int bottom = top + m_windowsScroll->maximumHeight();
    for (size_t row = 0; row < m_windowRowsMade.size(); ++row) {
        const int y = int(row) * windowRowPitch;
        // With the list at the top and 280 high, the rows at 0, 106 and 212 are made. The row at
        // 318 waits until the scroll value reaches 39. A finished row is kept when it scrolls
        // away.
        if (m_windowRowsMade[row] || y + tileHeight <= top || y >= bottom)
            continue;
        m_windowRowsMade[row] = true;
        // The last row may be short: for 7 windows, row 2 covers index 6 alone.
        for (size_t i = row * 3; i < std::min(row * 3 + 3, m_windowEntries.size()); ++i) {
            const WindowEntry& e = m_windowEntries[i];
            // A copy, because the click handler keeps it beyond the next rebuild, which clears the
            // entries.
            const ShareableWindowInfo w = e.window;
            // Read only for rows that come into view, so a long window list costs nothing up
            // front. With no owner process the image stays null and the tile uses its symbol.
            const QImage icon = w.ownerPID > 0 ? WindowIcon::read(w.id, 64) : QImage();
            QWidget* tile = makeTile(w.displayName(), e.selected, e.thumbnail, QStringLiteral("macwindow"), icon,
                                     [w] { ContentPickerManager::shared().setSelection(ScreenShareSelection::windowSelection(w)); });
            tile->setParent(m_windowsCanvas);
            tile->move(int(i % 3) * (columnWidth + columnGap), y);
            // A child added to a parent that is already visible stays hidden until it is shown
            // explicitly.
            tile->show();
        }
    }
}

} // namespace orvel
