/*
 * Builds and drives the sidebar controls that change one layout section at a time. User actions go
 * through free functions that turn the model's section list into a new one, which is then stored
 * in the model. The model's change signals, the setters and a scheme change lead to rebuild(),
 * which works out the edited section and replaces the rows only if something they show differs.
 * The rows are throwaway widgets that carry no state of their own, while the header and the
 * surrounding card are built once. The "All layouts" popover is a separate popup window owned by
 * the panel, so it outlives a rebuild of the row that opened it.
 */
#include "edit/LayoutPanelView.h"

#include "design/OrvelAppearance.h"
#include "design/OrvelButtonSize.h"
#include "design/OrvelChoiceMenu.h"
#include "design/OrvelColors.h"
#include "design/RoundedSurface.h"
#include "design/OrvelIcons.h"
#include "design/OrvelSection.h"
#include "design/OrvelTypography.h"
#include "edit/AllLayoutsButton.h"
#include "core/HexColor.h"
#include "edit/LayoutSegmentOperations.h"
#include "stage/StageBackgroundSwatchFill.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEnterEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// The "Add layout" pill's colours, light and dark.
QColor addPillFill()
{
    // The dark fill is translucent (alpha 0.26) and takes on some of the surface behind it, while
    // the light one is opaque. The scheme is read on each call, so a repaint is enough to follow a
    // change.
    return OrvelColors::now() == OrvelScheme::dark ? QColor::fromRgbF(0.35f, 0.48f, 0.98f, 0.26f)
                                                   : QColor::fromRgbF(0.91f, 0.93f, 0.99f);
}

QColor addPillLabel()
{
    return OrvelColors::now() == OrvelScheme::dark ? QColor::fromRgbF(0.72f, 0.79f, 1.0f)
                                                   : QColor::fromRgbF(0.161f, 0.286f, 0.898f);
}

// Index 0 gives the caption font; every other value gives callout.
const QFont& editorFonts(int which)
{
    const auto& e = OrvelTypography::editor();
    return which == 0 ? e.caption : e.callout;
}

// A capsule button of the small size filled with the accent pill colours, with a leading symbol.
class AccentCapsuleButton : public QPushButton {
public:
    AccentCapsuleButton(const QString& symbol, const QString& text, QWidget* parent)
        : QPushButton(text, parent)
        , m_symbol(symbol)
    {
        setCursor(Qt::PointingHandCursor);
        setFont(OrvelTypography::weighted(editorFonts(0), QFont::Medium));
        setFixedHeight(int(OrvelButtonSize(OrvelButtonSize::sm).height()));
    }

    // The width is padding on both sides, the icon, a gap of 4 and the text. paintEvent centres
    // the same icon + 4 + text run, so the two sums must change together, or the contents drift
    // off centre or out of the capsule.
    QSize sizeHint() const override
    {
        const OrvelButtonSize size(OrvelButtonSize::sm);
        const int text = QFontMetrics(font()).horizontalAdvance(text_());
        return { int(2 * size.horizontalPadding() + size.iconSize() + 4 + text), int(size.height()) };
    }
    // Equal to the size hint, so a narrow sidebar header cannot squeeze the label below its full
    // width.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The opacity is set before anything is drawn, so it fades the fill, the symbol and the
        // text alike. rebuild() disables the button where no section can start at the playhead.
        if (!isEnabled())
            p.setOpacity(0.45);
        const QRectF r = rect();
        QPainterPath capsule;
        capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
        p.fillPath(capsule, addPillFill());
        if (isDown())
            p.fillPath(capsule, OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.08));
        const OrvelButtonSize size(OrvelButtonSize::sm);
        const double icon = size.iconSize();
        const int textWidth = QFontMetrics(font()).horizontalAdvance(text_());
        const double total = icon + 4 + textWidth;
        const double x = (r.width() - total) / 2;
        OrvelIcons::paint(p, m_symbol, QRectF(x, (r.height() - icon) / 2, icon, icon), addPillLabel());
        p.setPen(addPillLabel());
        p.setFont(font());
        // The text box is one pixel wider than the measured advance, because horizontalAdvance()
        // returns a whole number and the drawn text may be a fraction wider.
        p.drawText(QRectF(x + icon + 4, 0, textWidth + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, text_());
    }

private:
    QString text_() const { return text(); }
    QString m_symbol;
};

// The three quick tiles and the "All layouts" button, sized from the row's own width.
class QuickRow : public QWidget {
public:
    QuickRow(double aspect, QWidget* parent)
        : QWidget(parent)
        , m_aspect(aspect)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    std::vector<LayoutOptionButton*> tiles;
    QAbstractButton* allButton = nullptr;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override
    {
        // The row is as high as one tile, rounded up so that the last partial pixel is kept. At
        // width 240 and 16:9 the tile is about 66.96 x 37.67, which gives 38.
        return int(std::ceil(LayoutPanelView::quickTileSize(w, m_aspect).height));
    }
    QSize sizeHint() const override { return { 240, heightForWidth(240) }; }
    QSize minimumSizeHint() const override { return { 0, 0 }; }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
    void showEvent(QShowEvent*) override { place(); }

private:
    // Positions the children by hand from the current width. x is summed in fractions and rounded
    // only when a rectangle is set, so rounding errors don't pile up along the row. At width 240
    // and 16:9 the tiles start at 0, 70.96 and 141.92; the square button starts at 212.88 with
    // side 27.12 and ends at 240. It is centred vertically against the taller tiles.
    void place()
    {
        const SizeD tile = LayoutPanelView::quickTileSize(width(), m_aspect);
        double x = 0;
        for (LayoutOptionButton* b : tiles) {
            b->setGeometry(QRectF(x, 0, tile.width, tile.height).toRect());
            x += tile.width + 4;
        }
        if (allButton) {
            const double s = 0.72 * tile.height;
            allButton->setGeometry(QRectF(x, (tile.height - s) / 2, s, s).toRect());
        }
    }
    double m_aspect;
};

// A group's option grid: two columns of tiles at the canvas's aspect.
class OptionGrid : public QWidget {
public:
    OptionGrid(double aspect, QWidget* parent)
        : QWidget(parent)
        , m_aspect(aspect)
    {
    }
    std::vector<LayoutOptionButton*> tiles;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override
    {
        // Two cells share the width left after the gap of 4, with a floor of 10 so that a very
        // narrow grid still has a positive cell size. resizeEvent repeats this formula, and both
        // must agree or the tiles won't fit the height asked for here.
        const double cell = std::max(10.0, (w - 4) / 2.0);
        // Rounds up, so an odd last tile gets a row to itself: three tiles need two rows. With two
        // tiles at width 276 and 16:9 the cell is 136 wide and 76.5 high, which makes one row of
        // height 77. An empty grid returns 0 below, as the gap term would otherwise be negative.
        const int rows = int((tiles.size() + 1) / 2);
        return rows == 0 ? 0 : int(std::ceil(rows * cell / m_aspect + (rows - 1) * 4));
    }
    QSize sizeHint() const override { return { 276, heightForWidth(276) }; }

protected:
    // Tiles are placed only here, so the vector must be filled before the grid gets its first
    // size. Index i goes to column i % 2 and row i / 2: the fourth tile (i = 3) lands in the
    // second column of the second row.
    void resizeEvent(QResizeEvent*) override
    {
        const double cell = std::max(10.0, (width() - 4) / 2.0);
        const double h = cell / m_aspect;
        for (size_t i = 0; i < tiles.size(); ++i) {
            const double x = (i % 2) * (cell + 4), y = double(i / 2) * (h + 4);
            tiles[i]->setGeometry(QRectF(x, y, cell, h).toRect());
        }
    }

private:
    double m_aspect;
};

// The background row: a capsule with the swatch, "Background" and a chevron, clickable as a whole.
class BackgroundRow : public QAbstractButton {
public:
    BackgroundRow(const StageBackground& background, QWidget* parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Edit the background behind your layouts"));
        setAccessibleName(QStringLiteral("Background"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 6, 8, 6);
        row->setSpacing(8);
        auto* swatch = new StageBackgroundCircleSwatch(background, 22, false, this);
        // The swatch, the label and the chevron let mouse events through to the row, which makes
        // the whole capsule one button. Without this a press on a child might not reach the button
        // as its own.
        swatch->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(swatch);
        auto* label = new QLabel(QStringLiteral("Background"), this);
        label->setFont(editorFonts(1));
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, OrvelColors::textPrimary());
        label->setPalette(pal);
        row->addWidget(label);
        row->addStretch(1);
        // An empty widget that only reserves an 11 x 11 place in the layout; paintEvent draws the
        // chevron at its geometry.
        m_chevron = new QWidget(this);
        m_chevron->setFixedSize(11, 11);
        m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(m_chevron);
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPainterPath capsule = insetCapsule(*this);
        p.fillPath(capsule, OrvelColors::surfacePrimary());
        if (isDown())
            p.fillPath(capsule, OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.06));
        p.strokePath(capsule, QPen(OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.12), 1));
        OrvelIcons::paint(p, QStringLiteral("chevron.right"), QRectF(m_chevron->geometry()), OrvelColors::textSecondary());
    }

private:
    QWidget* m_chevron = nullptr;
};

// The colour is stored in the palette when the label is created, so a scheme change needs a new
// label. rebuild() provides one, since the scheme is part of BuiltState.
QLabel* secondaryLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, OrvelColors::textSecondary());
    label->setPalette(pal);
    return label;
}

} // namespace

// The "All layouts" popover: a scrolling list of every offered layout, closed by a choice or by
// a click outside.
class LayoutAllLayoutsPopover : public QFrame {
public:
    LayoutAllLayoutsPopover(QWidget* parent, std::function<void()> onHide)
        : QFrame(parent, Qt::Popup)
        , m_onHide(std::move(onHide))
    {
        // Closing the popover also schedules its deletion, after which the panel's QPointer to it
        // turns null by itself.
        setAttribute(Qt::WA_DeleteOnClose);
        setObjectName(QStringLiteral("allLayoutsPopover"));
        setFrameShape(QFrame::StyledPanel);
        // A popup is a window of its own and by default doesn't take its parent's palette, so the
        // current scheme is applied here explicitly.
        QPalette pal = OrvelAppearance::palette(OrvelAppearance::current());
        pal.setColor(QPalette::Window, OrvelColors::windowBackground());
        setPalette(pal);
        setAutoFillBackground(true);
    }

protected:
    // Reached however the popover goes away, through close() or a click outside. The callback is
    // moved to a local and the member cleared before the call, so it runs at most once even if the
    // callback leads to another hide.
    void hideEvent(QHideEvent* event) override
    {
        QFrame::hideEvent(event);
        if (m_onHide) {
            auto hide = std::move(m_onHide);
            m_onHide = nullptr;
            hide();
        }
    }

private:
    std::function<void()> m_onHide;
};

// The order matters at the end: rebuild() uses m_addButton, m_contentLayout and the model, so it
// is connected and first called only once these exist. Later rebuilds replace what is inside
// m_contentLayout and leave the header and the section card alone.
LayoutPanelView::LayoutPanelView(LayoutSegmentsModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(4, 0, 4, 0);
    auto* symbol = new QWidget(this);
    symbol->setFixedSize(12, 12);
    // The symbol is a plain widget without a class of its own; eventFilter() paints it,
    // recognising it by the object name set below.
    symbol->installEventFilter(this);
    symbol->setObjectName(QStringLiteral("layoutHeaderSymbol"));
    auto* title = new QLabel(QStringLiteral("Layout"), this);
    OrvelTypography::applySectionHeader(title);
    header->addWidget(symbol);
    header->addWidget(title);
    header->addStretch(1);
    m_addButton = new AccentCapsuleButton(QStringLiteral("plus"), QStringLiteral("Add layout"), this);
    m_addButton->setToolTip(QStringLiteral("Start a new layout section at the playhead — change its layout below"));
    connect(m_addButton, &QPushButton::clicked, this, &LayoutPanelView::addLayoutAtPlayhead);
    header->addWidget(m_addButton);
    outer->addLayout(header);

    auto* section = new OrvelSection(this);
    m_content = new QWidget(section);
    m_contentLayout = new QVBoxLayout(m_content);
    // The section already pads its rows like every other sidebar card; a second inset here squeezed the
    // camera-shape row past the sidebar's width, clipping its right edge.
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(0);
    section->contentLayout()->addWidget(new OrvelSectionRow(false, m_content, section));
    outer->addWidget(section);
    outer->addStretch(1);

    connect(model, &LayoutSegmentsModel::segmentsChanged, this, &LayoutPanelView::rebuild);
    connect(model, &LayoutSegmentsModel::selectedIDChanged, this, &LayoutPanelView::rebuild);
    connect(&OrvelAppearance::shared(), &OrvelAppearance::schemeChanged, this, &LayoutPanelView::rebuild);
    rebuild();
}

// As a child the popover would be deleted by the base class anyway, but only after the panel's
// members are gone. Deleting it here ends it, along with its callback that captures the panel,
// while they still exist. The pointer is null if it was never opened or is already deleted.
LayoutPanelView::~LayoutPanelView()
{
    if (m_popover)
        delete m_popover.data();
}

void LayoutPanelView::setDuration(double duration)
{
    m_duration = duration;
    rebuild();
}

// Called repeatedly during playback. The position isn't part of BuiltState: it matters through the
// section it falls in and through whether the add button is enabled, so a move within one section
// normally leaves the rows as they are.
void LayoutPanelView::setPlaybackPosition(double seconds)
{
    m_playbackPosition = seconds;
    rebuild();
}

void LayoutPanelView::setHasCamera(bool hasCamera)
{
    m_hasCamera = hasCamera;
    rebuild();
}

void LayoutPanelView::setHasRecordedCameraBubble(bool hasBubble)
{
    m_hasRecordedCameraBubble = hasBubble;
    rebuild();
}

void LayoutPanelView::setCanvasSize(SizeD size)
{
    m_canvas = size;
    rebuild();
}

void LayoutPanelView::setBackground(StageBackground background)
{
    if (background == m_background)
        return;
    m_background = std::move(background);
    rebuild();
}

// BuiltState records only whether an action is set, so swapping one action for another doesn't
// rebuild the row. The row's click handler reads the member when clicked and thus runs the newest
// action.
void LayoutPanelView::setOnOpenBackground(std::function<void()> action)
{
    m_onOpenBackground = std::move(action);
    rebuild();
}

// A zero or negative side gives 16:9, which keeps the aspect positive for the tile sizes that
// divide by it.
double LayoutPanelView::canvasAspect(SizeD c)
{
    return c.width > 0 && c.height > 0 ? c.width / c.height : 16.0 / 9.0;
}

// An id that is no longer in the list, for example after its section was removed, counts as no
// selection and falls through to the section at the playhead.
std::optional<size_t> LayoutPanelView::editedSegmentIndex(const std::vector<EditorLayoutSegment>& segments,
    const std::optional<std::string>& selectedID, double playbackPosition)
{
    if (selectedID) {
        for (size_t i = 0; i < segments.size(); ++i) {
            if (segments[i].id == *selectedID)
                return i;
        }
    }
    return activeLayoutSegmentIndex(playbackPosition, segments);
}

// The third slot gives way when the edited type isn't among the defaults, so the current layout is
// always one of the tiles and shows as selected. Editing pipTopLeft gives spotlightScreenFull,
// spotlightCameraFull, pipTopLeft.
std::array<EditorLayoutType, 3> LayoutPanelView::quickRowTypes(EditorLayoutType edited)
{
    std::array<EditorLayoutType, 3> row { EditorLayoutType::spotlightScreenFull, EditorLayoutType::spotlightCameraFull,
        EditorLayoutType::pipBottomRight };
    if (std::find(row.begin(), row.end(), edited) == row.end())
        row[2] = edited;
    return row;
}

// Tests whether the width left beside the larger part and three gaps, scaled with the height, is
// at least 0.15 of the shorter side. For 1920 x 1080: 1920 - 1455 - 144 = 321, against 162, fits.
// For 1080 x 1080: 1080 - 819 - 144 = 117, against 162, doesn't. The negated comparisons also
// reject NaN.
bool LayoutPanelView::gridLayoutsFit(SizeD c)
{
    const double W = c.width, H = c.height;
    if (!(W > 0) || !(H > 0))
        return false;
    return W - nearestWhole(0.758 * W) - 3 * (48 * H / 1080) >= 0.15 * std::min(W, H);
}

// Solves 3w + 0.72 * w / aspect + 12 = rowWidth for w, the button's side being 0.72 of the tile's
// height w / aspect. For 240 at 16:9: 228 / 3.405 = 66.96. A row narrower than the three gaps
// gives 0 instead of a negative size.
SizeD LayoutPanelView::quickTileSize(double rowWidth, double aspect)
{
    const double w = std::max(0.0, (rowWidth - 12) / (0.72 / aspect + 3));
    return { w, w / aspect };
}

bool LayoutPanelView::hasCameraShapeRow(EditorLayoutType t)
{
    return t == EditorLayoutType::gridCameraRight || t == EditorLayoutType::gridCameraLeft
        || layouttype::isCornerType(t);
}

LayoutCameraShape LayoutPanelView::shownCameraShape(const EditorLayoutSegment& s, bool recordedBubble)
{
    // An explicit style wins over the recorded bubble, and a style without a shape means
    // rectangle, not the type's default shape.
    if (s.cameraStyle)
        return s.cameraStyle->shape.value_or(LayoutCameraShape::rectangle);
    // An unstyled corner camera is drawn where and as large as the recorder drew its bubble, a 4:3
    // box; without that bubble it takes its type's own default shape (a picture in picture's square).
    if (recordedBubble && layouttype::isCornerType(s.type))
        return LayoutCameraShape::rectangle;
    return LayoutSlotStyle::defaultStyle(s.type, true).shape.value_or(LayoutCameraShape::rectangle);
}

std::vector<std::pair<QString, std::vector<EditorLayoutType>>> LayoutPanelView::popoverGroups(SizeD canvas,
    std::optional<EditorLayoutType> edited)
{
    using T = EditorLayoutType;
    std::vector<std::pair<QString, std::vector<EditorLayoutType>>> groups;
    groups.push_back({ QStringLiteral("Spotlight"),
        { T::spotlightScreenFull, T::spotlightScreenInset, T::spotlightCameraFull, T::spotlightCameraInset } });
    // The grid group is also listed when the edited section already uses a grid layout, even on a
    // canvas where it no longer fits; otherwise the current choice would be missing from the
    // popover. With no edited type only the fit decides.
    if (gridLayoutsFit(canvas) || edited == T::gridCameraRight || edited == T::gridCameraLeft)
        groups.push_back({ QStringLiteral("Grid fixed"), { T::gridCameraLeft, T::gridCameraRight } });
    groups.push_back({ QStringLiteral("Picture in picture"), { T::pipTopLeft, T::pipTopRight, T::pipBottomLeft,
        T::pipBottomRight } });
    groups.push_back({ QStringLiteral("Framed picture in picture"), { T::framedBottomLeft, T::framedBottomRight } });
    return groups;
}

std::optional<size_t> LayoutPanelView::editedIndex() const
{
    return editedSegmentIndex(m_model->segments(), m_model->selectedID(), m_playbackPosition);
}

// The new list goes in before the new id is selected, because selecting triggers a rebuild that
// looks the id up in the list. The other way round, the lookup would miss and show the section at
// the playhead. Nothing changes if no section can be added.
void LayoutPanelView::addLayoutAtPlayhead()
{
    auto added = addLayoutSegment(m_playbackPosition, m_model->segments(), m_duration);
    if (!added)
        return;
    m_model->setSegments(std::move(added->segments));
    m_model->setSelectedID(added->id);
}

// segmentID may refer to the string held by the clicked tile's own handler. Storing the list can
// rebuild the rows and closing the popover discards its tiles, but both delete later, from the
// event loop, so the reference still holds for the signal at the end.
void LayoutPanelView::chooseLayoutType(const std::string& segmentID, EditorLayoutType type, bool fromPopover)
{
    m_model->setSegments(setLayoutType(type, segmentID, m_model->segments()));
    if (fromPopover)
        setShowAllLayouts(false);
    Q_EMIT layoutChosen(QString::fromStdString(segmentID));
}

void LayoutPanelView::chooseCameraShape(LayoutCameraShape shape)
{
    // The section is looked up when the shape is picked, whereas layout tiles carry the id they
    // were built with. The id is copied before the list is replaced, since the signal needs it
    // afterwards.
    const auto index = editedIndex();
    if (!index)
        return;
    const std::string id = m_model->segments()[*index].id;
    m_model->setSegments(setCameraShape(shape, id, m_model->segments()));
    Q_EMIT layoutChosen(QString::fromStdString(id));
}

QWidget* LayoutPanelView::allLayoutsButton() const
{
    // The cast relies on m_quickRow holding nothing but a QuickRow or null. It is null without a
    // camera or an edited section, and the result is then null too.
    auto* row = static_cast<QuickRow*>(m_quickRow);
    return row ? row->allButton : nullptr;
}

QWidget* LayoutPanelView::allLayoutsPopover() const
{
    return m_popover.data();
}

std::vector<LayoutOptionButton*> LayoutPanelView::quickRowButtons() const
{
    auto* row = static_cast<QuickRow*>(m_quickRow);
    return row ? row->tiles : std::vector<LayoutOptionButton*> {};
}

void LayoutPanelView::setShowAllLayouts(bool show)
{
    if (show == m_showAllLayouts)
        return;
    // The flag changes before the popover closes, so the hide callback finds it already false and
    // stays silent, and the signal below is the only one. When the user clicks outside, the flag
    // is still true and the callback itself clears it and emits.
    m_showAllLayouts = show;
    if (!show) {
        if (m_popover)
            m_popover->close();
        Q_EMIT showAllLayoutsChanged(false);
        return;
    }
    const auto index = editedIndex();
    QWidget* anchor = allLayoutsButton();
    // Without a section or a button to stand beside, the flag is put back and no signal is sent.
    if (!index || !anchor) {
        m_showAllLayouts = false;
        return;
    }
    const EditorLayoutSegment& edited = m_model->segments()[*index];
    // The parent is the panel rather than the quick row, so a rebuild while it is open doesn't
    // destroy it. Its tiles keep acting on the section that was edited when it opened, even if the
    // playhead has since entered another one.
    m_popover = new LayoutAllLayoutsPopover(this, [this] {
        if (m_showAllLayouts) {
            m_showAllLayouts = false;
            Q_EMIT showAllLayoutsChanged(false);
        }
    });
    auto* outer = new QVBoxLayout(m_popover);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(m_popover);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* body = new QWidget(scroll);
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(12);
    for (const auto& [title, types] : popoverGroups(m_canvas, edited.type))
        stack->addWidget(buildGroup(title, types, edited.type, edited.id, true, body));
    stack->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll);
    // The height follows the content at a width of 300, up to 520, beyond which the list scrolls.
    // heightForWidth() gives no positive value if the body has no such dependence, and the size
    // hint is used then.
    const int contentHeight = body->heightForWidth(300) > 0 ? body->heightForWidth(300) : body->sizeHint().height();
    m_popover->setFixedSize(300, std::min(520, contentHeight + 2));

    // Beside the button's trailing edge, kept on the screen.
    QPoint at = anchor->mapToGlobal(QPoint(anchor->width() + 6, anchor->height() / 2 - m_popover->height() / 2));
    if (QScreen* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires, when the screen is smaller than the popover. On an area spanning x 0 to 1919
        // the left edge goes no further right than 1619.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - m_popover->width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - m_popover->height())));
    }
    m_popover->move(at);
    // The cast holds because buildOptionArea() puts an AllLayoutsButton, and no other type, in the
    // row's allButton.
    static_cast<AllLayoutsButton*>(anchor)->setPopover(m_popover);
    m_popover->show();
    Q_EMIT showAllLayoutsChanged(true);
}

// Serves both the popover and the panel without a camera; fromPopover tells chooseLayoutType()
// whether there is a popover to close.
QWidget* LayoutPanelView::buildGroup(const QString& title, const std::vector<EditorLayoutType>& types,
    EditorLayoutType edited, const std::string& id, bool fromPopover, QWidget* parent)
{
    auto* group = new QWidget(parent);
    auto* stack = new QVBoxLayout(group);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    stack->addWidget(secondaryLabel(title, OrvelTypography::weighted(editorFonts(0), QFont::Medium), group));
    const double aspect = canvasAspect(m_canvas);
    auto* grid = new OptionGrid(aspect, group);
    for (EditorLayoutType t : types) {
        auto* b = new LayoutOptionButton(t, t == edited, aspect, grid);
        // The id is captured by value, as the section it came from may be replaced in the model
        // long before the click.
        connect(b, &QAbstractButton::clicked, this, [this, id, t, fromPopover] { chooseLayoutType(id, t, fromPopover); });
        grid->tiles.push_back(b);
    }
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    grid->setSizePolicy(policy);
    stack->addWidget(grid);
    return group;
}

QWidget* LayoutPanelView::buildOptionArea(const EditorLayoutSegment& edited)
{
    const double aspect = canvasAspect(m_canvas);
    auto* area = new QWidget(m_content);
    auto* stack = new QVBoxLayout(area);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    // With a camera the quick row leads on to the popover. Without one, only the two screen
    // spotlight layouts are offered under the current layout's name, and m_quickRow stays null,
    // which also keeps the popover from opening.
    if (m_hasCamera) {
        auto* row = new QuickRow(aspect, area);
        for (EditorLayoutType t : quickRowTypes(edited.type)) {
            auto* b = new LayoutOptionButton(t, t == edited.type, aspect, row);
            const std::string id = edited.id;
            connect(b, &QAbstractButton::clicked, this, [this, id, t] { chooseLayoutType(id, t, false); });
            row->tiles.push_back(b);
        }
        auto* all = new AllLayoutsButton(row);
        connect(all, &QAbstractButton::clicked, this, [this] { setShowAllLayouts(true); });
        row->allButton = all;
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        row->setSizePolicy(policy);
        stack->addWidget(row);
        m_quickRow = row;
    } else {
        stack->addWidget(secondaryLabel(layouttype::displayName(edited.type),
            OrvelTypography::weighted(editorFonts(1), QFont::DemiBold), area));
        stack->addWidget(buildGroup(QStringLiteral("Spotlight"),
            { EditorLayoutType::spotlightScreenFull, EditorLayoutType::spotlightScreenInset }, edited.type, edited.id,
            false, area));
    }
    return area;
}

void LayoutPanelView::rebuild()
{
    // Done before the early return, because the playhead and the duration can change the answer
    // while the rows stay the same.
    m_addButton->setEnabled(canAddLayoutBoundary(m_playbackPosition, m_model->segments(), m_duration));

    // The playhead moves many times a second: rebuild the rows only when what they show changes.
    const auto index = editedIndex();
    BuiltState state { index ? std::optional(m_model->segments()[*index]) : std::nullopt, m_hasCamera,
        m_hasRecordedCameraBubble, m_canvas, bool(m_onOpenBackground), m_background, OrvelAppearance::current() };
    if (m_built && *m_built == state)
        return;
    m_built = state;

    // Controls (the shape menu, the popover's scroll bar) follow the light or dark scheme.
    setPalette(OrvelAppearance::palette(OrvelAppearance::current()));

    // Old rows go later: a click handler may be running inside one of them.
    while (QLayoutItem* item = m_contentLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Hidden at once so that old and new rows don't show together until the deletion runs.
            // takeAt() hands over the layout item, which is deleted separately from its widget.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // The old widgets still exist at this point but are on their way out; clearing the pointers
    // stops the accessors from handing them out, and they stay null for rows that aren't built
    // below.
    m_quickRow = nullptr;
    m_shapeMenu = nullptr;
    m_backgroundRow = nullptr;

    if (!index)
        return;
    const EditorLayoutSegment edited = m_model->segments()[*index];

    auto* stack = new QWidget(m_content);
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(buildOptionArea(edited));

    if (m_onOpenBackground) {
        auto* row = new BackgroundRow(m_background, stack);
        connect(row, &QAbstractButton::clicked, this, [this] {
            // Checked again at the click, since the action may have been emptied after the row was
            // built.
            if (m_onOpenBackground)
                m_onOpenBackground();
        });
        layout->addWidget(row);
        m_backgroundRow = row;
    }

    if (hasCameraShapeRow(edited.type)) {
        auto* shapeRow = new QWidget(stack);
        auto* h = new QHBoxLayout(shapeRow);
        h->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(QStringLiteral("Camera shape"), shapeRow);
        label->setFont(editorFonts(1));
        h->addWidget(label);
        h->addStretch(1);
        m_shapeMenu = new OrvelComboBox(shapeRow);
        m_shapeMenu->setAccessibleName(QStringLiteral("Camera shape"));
        m_shapeMenu->addItem(QStringLiteral("Square"), int(LayoutCameraShape::square));
        m_shapeMenu->addItem(QStringLiteral("Circle"), int(LayoutCameraShape::circle));
        m_shapeMenu->addItem(QStringLiteral("Rectangle"), int(LayoutCameraShape::rectangle));
        // An item's position doubles as the enum's numeric value, here and in the handler below,
        // so the items must stay in the enum's order. The activated signal comes from a user's
        // choice and not from this call, so showing the current shape doesn't write to the model.
        m_shapeMenu->setCurrentIndex(int(shownCameraShape(edited, m_hasRecordedCameraBubble)));
        m_shapeMenu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        connect(m_shapeMenu, &QComboBox::activated, this,
            [this](int i) { chooseCameraShape(LayoutCameraShape(std::clamp(i, 0, 2))); });
        h->addWidget(m_shapeMenu);
        layout->addWidget(shapeRow);
    }
    m_contentLayout->addWidget(stack);
}

// Returning true stops the paint event there, so the plain widget's own handling doesn't follow.
// The colour is read at paint time, which lets the symbol follow the scheme although the header is
// never rebuilt.
bool LayoutPanelView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("layoutHeaderSymbol")) {
        auto* w = static_cast<QWidget*>(watched);
        QPainter p(w);
        OrvelIcons::paint(p, QStringLiteral("rectangle.3.group"), QRectF(w->rect()), OrvelColors::textSecondary());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace orvel
