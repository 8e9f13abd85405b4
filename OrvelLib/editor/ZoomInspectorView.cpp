/*
 * Runs the sidebar page that edits one zoom: a target picker, a level field and slider, rows of
 * focus points and an add button. refresh() reads the keyframes and active id through the bindings
 * in m_inputs, derives a ZoomContext and pushes it into the widgets. An edit goes the other way: a
 * control calls a method that computes a new keyframe list with the inherited static functions,
 * writes it through the binding and refreshes. Selecting, deleting and going back are left to the
 * owner's closures. The constructor builds the widgets before its first refresh(), which touches
 * nearly all of them.
 */
#include "editor/ZoomInspectorView.h"

#include "design/DisabledFade.h"
#include "design/OrvelButton.h"
#include "design/OrvelColors.h"
#include "design/OrvelLabel.h"
#include "design/OrvelMotion.h"
#include "design/OrvelTypography.h"
#include <QMessageBox>  // the bottom bar header keeps a QPointer to one

#include "editor/EditorButtons.h"
#include "editor/EditorMotions.h"
#include "editor/RecordingEditorBottomBar.h"
#include "editor/ZoomLevelField.h"
#include "editor/ZoomTargetPickerView.h"
#include "editor/ZoomTexts.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace orvel {

namespace {

// The zoom level slider's steps of 0.05, counted as twentieths so that each is the nearest double.
constexpr int levelStepsPerUnit = 20;

QLabel* label(const QString& text, const QFont& font, QColor color, QWidget* parent = nullptr)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    // palette() gives a copy, so the changed colour takes effect when it is set back. WindowText
    // is the role a QLabel draws plain text with.
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

// A label whose digits keep one advance, so a changing time or level does not shift its row.
OrvelLabel* tabularLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* l = new OrvelLabel(text, font, [] { return OrvelColors::textSecondary(); }, parent);
    l->setTabularDigits(true);
    return l;
}

// The zoom level slider as a screen reader reads it: its value is the level in words ("2.00 times"),
// and it still steps and reports its numbers as a slider.
class LevelSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit LevelSliderAccessible(QSlider* slider)
        : QAccessibleWidget(slider, QAccessible::Slider)
    {
    }
    QSlider* slider() const { return static_cast<QSlider*>(widget()); }
    QString text(QAccessible::Text t) const override
    {
        // refresh() stores the exact level in the displayedLevel property, because the slider can
        // hold twentieths only. A level of 1.83 puts the slider at 37, which alone would read as
        // 1.85; the property makes it "1.83 times". Until the property is set, the slider's own
        // value stands in.
        if (t == QAccessible::Value) {
            // The level as shown, which need not sit on one of the slider's steps.
            const QVariant shown = slider()->property("displayedLevel");
            const double level = shown.isValid() ? shown.toDouble() : double(slider()->value()) / levelStepsPerUnit;
            return QString::asprintf("%.2f times", level);
        }
        return QAccessibleWidget::text(t);
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The value interface is the second base class, so its address differs from that of this
        // object. The cast has to happen before the pointer becomes void*, or the caller would
        // read the wrong base.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QVariant currentValue() const override { return double(slider()->value()) / levelStepsPerUnit; }
    void setCurrentValue(const QVariant& value) override
    {
        // Rounds to the nearest twentieth: 1.83 becomes 36.6 and then 37, which is 1.85. The
        // slider bounds the result to its range and its valueChanged signal carries the change to
        // setZoomLevel, as a drag does.
        slider()->setValue(int(std::lround(value.toDouble() * levelStepsPerUnit)));
    }
    QVariant maximumValue() const override { return double(slider()->maximum()) / levelStepsPerUnit; }
    QVariant minimumValue() const override { return double(slider()->minimum()) / levelStepsPerUnit; }
    QVariant minimumStepSize() const override { return 1.0 / levelStepsPerUnit; }
};

QAccessibleInterface* levelSliderFactory(const QString& className, QObject* object)
{
    // Qt offers a factory the object's class name and then those of its base classes. The object
    // name narrows the match to this page's slider; for other objects the null result lets Qt go
    // on to its other factories.
    if (className == QLatin1String("QSlider") && object && object->objectName() == QLatin1String("zoomLevelSlider"))
        return new LevelSliderAccessible(static_cast<QSlider*>(object));
    return nullptr;
}

void paintDiamond(QPainter& p, QPointF c, double side, QColor color)
{
    // The rotation and translation would otherwise stay on the painter and shift what the caller
    // draws next. A square of side 8 turned by 45 degrees is about 11.3 wide from tip to tip, a
    // little less for its rounded corners.
    p.save();
    p.translate(c);
    p.rotate(45);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(-side / 2, -side / 2, side, side), 1.5, 1.5);
    p.restore();
}

// The select part of a focus row: diamond, "Focus n" and the time; the whole rectangle clicks.
class FocusRowButton : public QAbstractButton {
public:
    FocusRowButton(ZoomInspectorOperations::FocusRow row, QWidget* parent)
        : QAbstractButton(parent)
        , m_row(std::move(row))
    {
        // Takes focus by Tab and by click. Focus matters beyond the ring: the view's event filter
        // sees it arrive and selects the row's focus point.
        setFocusPolicy(Qt::StrongFocus);
        setMinimumHeight(44);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Named before anything asks for its accessible face, which is kept once made.
        setObjectName(QStringLiteral("focusRowSelect"));
        // Reads m_row, since the row parameter has already been moved from.
        setAccessibleName(focusPointLabel(m_row.index, m_row.time));
        setCheckable(false);
    }
    const ZoomInspectorOperations::FocusRow& row() const { return m_row; }
    QSize sizeHint() const override { return {200, 44}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool sel = m_row.isSelected;
        // The diamond is centred in a box 12 wide that starts 8 from the left, so at x = 14. The
        // name starts after that box and a gap of 8, at x = 28.
        paintDiamond(p, {8 + 6, height() / 2.0}, 8, sel ? OrvelColors::zoomAccent() : OrvelColors::textSecondary());
        QFont name = OrvelTypography::weighted(OrvelTypography::editor().callout, sel ? QFont::DemiBold : QFont::Normal);
        p.setFont(name);
        p.setPen(OrvelColors::textPrimary());
        p.drawText(QRectF(8 + 12 + 8, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("Focus %1").arg(m_row.index));
        p.setFont(OrvelTypography::editor().caption);
        p.setPen(OrvelColors::textSecondary());
        OrvelLabel::drawTabular(p, QRectF(0, 0, width() - 4, height()), Qt::AlignVCenter | Qt::AlignRight,
                                formatTimeTenths(m_row.time));
        // The inset of 1 is half the pen's width of 2, which keeps the whole ring inside the
        // widget instead of clipping its outer half.
        if (hasFocus()) {
            p.setPen(QPen(OrvelColors::zoomAccent(), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
        }
    }

private:
    ZoomInspectorOperations::FocusRow m_row;
};

// A focus row's select button as a screen reader reads it: a button that carries the selected
// trait while its focus point is the one being edited.
class FocusRowAccessible : public QAccessibleWidget {
public:
    explicit FocusRowAccessible(FocusRowButton* button)
        : QAccessibleWidget(button, QAccessible::Button)
    {
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        // The selection is the copy taken when the row was built. It stays right because refresh()
        // rebuilds the rows when a row's isSelected differs from the one on show.
        s.selected = static_cast<FocusRowButton*>(widget())->row().isSelected;
        return s;
    }
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& action) override
    {
        // click() emits clicked just as the pointer does, so a screen reader's press runs the same
        // selection closure.
        if (action == pressAction())
            static_cast<FocusRowButton*>(widget())->click();
        else
            QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface* focusRowFactory(const QString& className, QObject* object)
{
    // FocusRowButton declares no Q_OBJECT, so its meta-object reports the class name
    // QAbstractButton. The object name is what tells it from other buttons and what the
    // static_cast below relies on: no other kind of button may carry that name.
    if (className == QLatin1String("QAbstractButton") && object && object->objectName() == QLatin1String("focusRowSelect"))
        return new FocusRowAccessible(static_cast<FocusRowButton*>(object));
    return nullptr;
}

// The rounded background of a focus row.
class FocusRowFrame : public QWidget {
public:
    FocusRowFrame(bool selected, QWidget* parent)
        : QWidget(parent)
        , m_selected(selected)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by half the selected border's width of 1.5, so the stroke is not cut off at the
        // widget's edges. The plain row uses the same inset and so keeps its size when selected.
        const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        p.setBrush(m_selected ? OrvelColors::withOpacity(OrvelColors::zoomAccent(), 0.16) : OrvelColors::surfaceInactive());
        p.setPen(m_selected ? QPen(OrvelColors::zoomAccent(), 1.5) : Qt::NoPen);
        p.drawRoundedRect(r, 8, 8);
    }

private:
    bool m_selected;
};

} // namespace

// The header's line and the gradients over the scroll area's edges: they fade in and out as their
// flag changes (EditorMotions::scrollCue) and ignore the pointer.
class ZoomInspectorView::ScrollCue : public QWidget {
public:
    enum class Kind { headerLine, top, bottom };
    ScrollCue(Kind kind, QWidget* parent)
        : QWidget(parent)
        , m_kind(kind)
        , m_shown(new WidgetMotion(this, EditorMotions::scrollCue()))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // updateScrollCues() places the top and bottom cues with these same heights, 12 and 32, so
        // a change here has to be made there too.
        setFixedHeight(kind == Kind::headerLine ? 1 : kind == Kind::top ? 12 : 32);
    }
    // Sets only where the fade is heading. The value on the way there is what paintEvent() and
    // opacity() read.
    void setShown(bool shown) { m_shown->setTarget(shown ? 1 : 0); }
    double opacity() const { return m_shown->value(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // A hidden cue stays a visible widget at opacity 0 and simply paints nothing. It is never
        // hidden with hide(), so there is always something to fade.
        const double opacity = m_shown->value();
        if (opacity <= 0)
            return;
        QPainter p(this);
        p.setOpacity(opacity);
        if (m_kind == Kind::headerLine) {
            p.fillRect(rect(), OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.14));
            return;
        }
        QLinearGradient g(0, 0, 0, height());
        if (m_kind == Kind::top) {
            // The shadow under the header is stronger in the dark scheme, where black shows less
            // against the background: alpha 140 of 255, against 51 in the light one.
            const double a = OrvelAppearance::current() == OrvelScheme::dark ? 0.55 : 0.2;
            g.setColorAt(0, QColor(0, 0, 0, static_cast<int>(a * 255)));
            g.setColorAt(1, QColor(0, 0, 0, 0));
            p.fillRect(rect(), g);
            return;
        }
        QColor bg = OrvelColors::windowBackground();
        // Starts from the window background with alpha 0 and ends in the full colour at the bottom
        // edge, so the rows seem to sink into the page.
        QColor clear = bg;
        clear.setAlpha(0);
        g.setColorAt(0, clear);
        g.setColorAt(1, bg);
        p.fillRect(rect(), g);
        // The chevron: "more below".
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(OrvelColors::textSecondary(), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Measured from the bottom edge: at the height of 32, y is 25, so the chevron's arms start
        // at 22 and meet at 26, 16 wide around the middle.
        const double cx = width() / 2.0, y = height() - 2 - 5;
        p.drawPolyline(QPolygonF({QPointF(cx - 8, y - 3), QPointF(cx, y + 1), QPointF(cx + 8, y - 3)}));
    }

private:
    Kind m_kind;
    WidgetMotion* m_shown;
};

namespace {

} // namespace

// The order of construction matters. The cues exist before the scroll bar signals and the
// viewport's event filter are connected, since both lead to updateScrollCues(), which uses them.
// refresh() comes last because it fills the widgets that the build methods create.
ZoomInspectorView::ZoomInspectorView(Inputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    setAccessibleName(QStringLiteral("Zoom"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(buildHeader());
    outer->addWidget(buildHeaderLine());

    // Scrolling content.
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* cl = new QVBoxLayout(content);
    cl->setContentsMargins(12, 0, 12, 8);
    cl->setSpacing(12);
    cl->addLayout(buildTargetGroup(content));
    cl->addLayout(buildLevelGroup(content));
    cl->addLayout(buildPointsGroup(content));
    // Takes up the spare height when the content is shorter than the viewport, so the groups stay
    // together at the top.
    cl->addStretch(1);
    m_scroll->setWidget(content);
    outer->addWidget(m_scroll, 1);

    // The cues are children of the scroll area but in no layout and not part of the content, so
    // they stay put while it scrolls. updateScrollCues() sets their geometry by hand.
    m_topCue = new ScrollCue(ScrollCue::Kind::top, m_scroll);
    m_bottomCue = new ScrollCue(ScrollCue::Kind::bottom, m_scroll);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateScrollCues(); });
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { updateScrollCues(); });
    m_scroll->viewport()->installEventFilter(this);

    refresh();
}

// Back, the zoom's title and span, and its delete button.
QWidget* ZoomInspectorView::buildHeader()
{
    auto* header = new QWidget(this);
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(12, 8, 12, 8);
    hl->setSpacing(4);
    auto* back = new OrvelButton(OrvelButton::Style::icon, QString(), header);
    back->setSymbol(QStringLiteral("chevron.left"));
    back->setAccessibleName(QStringLiteral("Back"));
    back->setToolTip(QStringLiteral("Back"));
    connect(back, &QAbstractButton::clicked, this, [this] {
        // Calls a local copy of the closure, which lives until the call returns even if the call
        // changes m_inputs or removes this page. An unset closure makes the click do nothing. The
        // other closure calls here follow the same pattern.
        if (const auto f = m_inputs.onBack)
            f();
    });
    hl->addWidget(back);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = label(QString(), OrvelTypography::editor().headline, OrvelColors::textPrimary(), header);
    m_span = tabularLabel(QString(), OrvelTypography::editor().caption, header);
    m_span->setObjectName(QStringLiteral("zoomSpan"));
    titles->addWidget(m_title);
    titles->addWidget(m_span);
    hl->addLayout(titles, 1);
    hl->addSpacing(4);
    // Quiet: grey until approached, so it does not draw the eye before the zoom itself.
    m_delete = new QuietDestructiveButton(QStringLiteral("trash"), OrvelButtonSize::md, header);
    m_delete->setAccessibleName(QStringLiteral("Delete zoom"));
    m_delete->setToolTip(QStringLiteral("Delete zoom"));
    connect(m_delete, &QAbstractButton::clicked, this, [this] {
        if (const auto f = m_inputs.onDeleteChain)
            f();
    });
    hl->addWidget(m_delete);
    return header;
}

QWidget* ZoomInspectorView::buildHeaderLine()
{
    // Unlike the other two cues, the line sits in the outer layout. Its one pixel is taken whether
    // it shows or not, so fading it moves nothing below.
    m_headerLine = new ScrollCue(ScrollCue::Kind::headerLine, this);
    return m_headerLine;
}

// The target picker with its caption and reset.
QLayout* ZoomInspectorView::buildTargetGroup(QWidget* content)
{
    auto* pickerGroup = new QVBoxLayout;
    pickerGroup->setSpacing(8);
    m_picker = new ZoomTargetPickerView(content);
    // A drag on the picker passes through setActiveTarget(), which writes the keyframes and
    // refreshes, so the picker gets the stored target back through its inputs.
    m_picker->onDragActive = [this](NormalizedPoint p) { setActiveTarget(p); };
    m_picker->onTapStop = [this](const std::string& id) {
        if (const auto f = m_inputs.onSelectStop)
            f(id);
    };
    pickerGroup->addWidget(m_picker);
    auto* captionRow = new QHBoxLayout;
    m_caption = label(QString(), OrvelTypography::editor().caption, OrvelColors::textSecondary(), content);
    captionRow->addWidget(m_caption);
    captionRow->addStretch(1);
    // A plain button: its title alone, in the add pills' label colour; it fades itself when disabled.
    m_reset = new OrvelButton(OrvelButton::Style::plain, QStringLiteral("Reset to center"), content);
    m_reset->setLabelFont(OrvelTypography::weighted(OrvelTypography::editor().caption, QFont::Medium));
    m_reset->setTint(PillColors::addPillLabel());
    m_reset->setToolTip(QStringLiteral("Reset to center"));
    connect(m_reset, &QAbstractButton::clicked, this, [this] { resetActiveTarget(); });
    captionRow->addWidget(m_reset);
    pickerGroup->addLayout(captionRow);
    return pickerGroup;
}

// The zoom level: a typed field, a slider and its 1x-3x ticks.
QLayout* ZoomInspectorView::buildLevelGroup(QWidget* content)
{
    auto* levelGroup = new QVBoxLayout;
    levelGroup->setSpacing(4);
    auto* levelHeader = new QHBoxLayout;
    levelHeader->addWidget(label(QStringLiteral("Zoom level"), OrvelTypography::editor().callout, OrvelColors::textPrimary(), content));
    levelHeader->addStretch(1);
    m_field = new ZoomLevelField(content);
    // The field holds no level of its own to keep in step: it asks for the displayed one and hands
    // edits to setZoomLevel(), the method the slider uses too.
    m_field->value = [this] { return displayedZoomLevel(); };
    m_field->setValue = [this](double v) { setZoomLevel(v); };
    levelHeader->addWidget(m_field);
    levelGroup->addLayout(levelHeader);
    // The static runs this once per process, for the first page built. It comes before the slider
    // and the rows are created because Qt keeps an object's accessible interface once it is made.
    static const bool installed = [] {
        QAccessible::installFactory(levelSliderFactory);
        QAccessible::installFactory(focusRowFactory);
        return true;
    }();
    (void)installed;
    m_slider = new QSlider(Qt::Horizontal, content);
    // levelSliderFactory looks for this name, so it has to be set before anything asks for the
    // slider's accessible interface.
    m_slider->setObjectName(QStringLiteral("zoomLevelSlider"));
    // The slider counts in its steps of 0.05: a drag lands on 1.85, never on 1.83.
    m_slider->setRange(1 * levelStepsPerUnit, 3 * levelStepsPerUnit);
    m_slider->setSingleStep(1);
    // Five steps of 0.05, so a page key or a click beside the handle moves the level by 0.25.
    m_slider->setPageStep(5);
    m_slider->setAccessibleName(QStringLiteral("Zoom level"));
    // Connected after setRange(), which lifts the slider from its initial 0 to 20 and emits
    // valueChanged. Connected earlier, building the page would write a level of 1.0 to the active
    // keyframe.
    connect(m_slider, &QSlider::valueChanged, this, [this](int v) { setZoomLevel(double(v) / levelStepsPerUnit); });
    levelGroup->addWidget(m_slider);
    auto* ticks = new QHBoxLayout;
    ticks->setContentsMargins(2, 0, 2, 0);
    ticks->setSpacing(0);
    for (int i = 1; i <= 3; ++i) {
        ticks->addWidget(tabularLabel(formatZoomScale(i), OrvelTypography::editor().captionSmall, content));
        if (i < 3)
            ticks->addStretch(1);
    }
    levelGroup->addLayout(ticks);
    return levelGroup;
}

// The focus point rows, the add button and why adding was refused.
QLayout* ZoomInspectorView::buildPointsGroup(QWidget* content)
{
    auto* pointsGroup = new QVBoxLayout;
    pointsGroup->setSpacing(8);
    auto* section = new QLabel(QStringLiteral("Focus points"), content);
    OrvelTypography::applySectionHeader(section);
    section->setToolTip(QStringLiteral("Where the zoom looks, and when. Add more to follow the action."));
    section->setAccessibleDescription(section->toolTip());
    pointsGroup->addWidget(section);
    auto* rowsHost = new QWidget(content);
    rowsHost->setAccessibleName(QStringLiteral("Focus points"));
    // rebuildRows() finds the parent for new rows through this layout's parentWidget(), so the
    // layout has to stay installed on rowsHost.
    m_rowsLayout = new QVBoxLayout(rowsHost);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(4);
    pointsGroup->addWidget(rowsHost);
    // The bar's secondary pill (the inactive surface, md); it fades itself, whole, when disabled.
    m_add = EditorButtons::secondary(QStringLiteral("Add focus point at playhead"), OrvelButtonSize::md);
    m_add->setParent(content);
    m_add->setSymbol(QStringLiteral("plus"));
    m_add->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_add->setAccessibleName(QStringLiteral("Add focus point at playhead"));
    connect(m_add, &QAbstractButton::clicked, this, [this] { addFocusPointAtPlayhead(); });
    pointsGroup->addWidget(m_add);
    m_refusal = label(QString(), OrvelTypography::editor().caption, OrvelColors::textSecondary(), content);
    m_refusal->setWordWrap(true);
    pointsGroup->addWidget(m_refusal);
    return pointsGroup;
}

ZoomInspectorView::ZoomContext ZoomInspectorView::context() const
{
    // Computed afresh from the bindings on each call, with times as stored. refresh() makes its
    // own context and converts the row times in it for display.
    return makeContext(m_inputs.keyframes(), m_inputs.activeStopID());
}

void ZoomInspectorView::setPlaybackPosition(double seconds)
{
    // An unchanged position returns early, which spares a refresh and also keeps a refusal message
    // on show while the playhead rests.
    if (seconds == m_inputs.playbackPosition)
        return;
    m_inputs.playbackPosition = seconds;
    // The refusal was about the old position and says nothing about the new one.
    m_insertRefusal.reset();
    refresh();
}

void ZoomInspectorView::setContentPlacement(std::optional<RectD> placement)
{
    if (placement == m_inputs.contentPlacement)
        return;
    m_inputs.contentPlacement = std::move(placement);
    refresh();
}

void ZoomInspectorView::refresh()
{
    const auto keyframes = m_inputs.keyframes();
    const auto active = m_inputs.activeStopID();
    // A refusal goes stale once the selection or the number of keyframes changes.
    // addFocusPointAtPlayhead() changes neither when it refuses, so its message survives the
    // refresh it asks for.
    if (active != m_lastActive || keyframes.size() != m_lastCount)
        m_insertRefusal.reset();
    m_lastActive = active;
    m_lastCount = keyframes.size();
    ZoomContext ctx = makeContext(keyframes, active);
    // Shown as the user reads every time: in the edit.
    const auto shown = [this](double t) { return m_inputs.editedTime ? m_inputs.editedTime(t) : t; };
    // Only the row times and the span are converted. ctx.stops keeps the stored times, which the
    // picker and addRefusal() below receive. The rows are converted before they are compared with
    // m_rows, so a change in the edit that shifts a time also rebuilds them.
    for (FocusRow& row : ctx.rows)
        row.time = shown(row.time);
    const Span shownSpan{shown(ctx.span.start), shown(ctx.span.end)};

    m_title->setText(QStringLiteral("Zoom %1 of %2").arg(ctx.zoomIndex).arg(ctx.zoomCount));
    m_span->setText(formatTimeTenths(shownSpan.start) + QStringLiteral(" ") + QChar(0x2013) + QStringLiteral(" ")
                    + formatTimeTenths(shownSpan.end));

    ZoomTargetPickerView::Inputs pi;
    pi.stops = ctx.stops;
    pi.activeStopID = active;
    pi.videoPath = m_inputs.videoPath;
    // The still is taken at the active keyframe's start plus its inDuration: a start of 4.0 and an
    // inDuration of 0.5 give 4.5. It is left in stored time because it goes to the picker along
    // with the video's path.
    pi.thumbnailTime = ctx.active ? ctx.active->startTime + ctx.active->inDuration : 0;
    pi.canvasSize = m_inputs.canvasSize;
    pi.contentPlacement = m_inputs.contentPlacement;
    m_picker->setInputs(std::move(pi));

    const auto selectedRow = ctx.selectedRowIndex();
    // The focus number appears only when there are at least two points to tell apart and one of
    // them is selected.
    m_caption->setText(ctx.stops.size() < 2 || !selectedRow ? QStringLiteral("Drag to reposition")
                                                            : QStringLiteral("Editing focus %1").arg(*selectedRow));
    m_reset->setEnabled(ctx.active.has_value());
    m_reset->setTint(PillColors::addPillLabel());

    const double level = zoomLevel(ctx);
    {
        // Without the blocker, setValue() would emit valueChanged and the view would edit what it
        // is only showing: a typed 1.83 would put the slider at 37 and come back through
        // setZoomLevel() as 1.85.
        const QSignalBlocker block(m_slider);
        m_slider->setValue(static_cast<int>(std::lround(level * levelStepsPerUnit)));
    }
    m_slider->setProperty("displayedLevel", level);
    m_field->refresh(ctx.active ? std::optional(ctx.active->id) : std::nullopt);

    // The rows are rebuilt only when they would look or act differently, since a rebuild discards
    // the widgets along with their keyboard focus, and refresh() runs on each playhead move.
    // m_rowsBuilt forces the first build, and m_stopsShown tracks whether the delete buttons are
    // enabled.
    if (!m_rowsBuilt || ctx.rows != m_rows || (ctx.stops.size() >= 2) != m_stopsShown)
        rebuildRows(ctx);

    const FocusPointRefusal refusal = addRefusal(m_inputs.playbackPosition, ctx.stops, ctx.active.has_value());
    const auto message = focusPointRejectionMessage(refusal);
    m_add->setEnabled(refusal == FocusPointRefusal::none);
    m_add->setToolTip(message.value_or(QStringLiteral("Add focus point at playhead")));
    m_add->setAccessibleDescription(message.value_or(QString()));
    // A reason that applies at the current playhead position wins over m_insertRefusal, which
    // remembers an attempt that passed that check but found no plan.
    const QString caption = message ? *message : m_insertRefusal.value_or(QString());
    m_refusal->setText(caption);
    m_refusal->setVisible(!caption.isEmpty());
    updateScrollCues();
}

void ZoomInspectorView::rebuildRows(const ZoomContext& ctx)
{
    m_rows = ctx.rows;
    m_rowsBuilt = true;
    m_stopsShown = ctx.stops.size() >= 2;
    // takeAt() hands over the layout item, which is deleted here, but not its widget. The widget
    // goes through deleteLater() because this may run from a signal or focus event of one of these
    // very rows.
    while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    const bool canDelete = ctx.stops.size() >= 2;
    for (const FocusRow& row : ctx.rows) {
        auto* frame = new FocusRowFrame(row.isSelected, m_rowsLayout->parentWidget());
        frame->setAccessibleName(focusPointLabel(row.index, row.time));
        auto* l = new QHBoxLayout(frame);
        l->setContentsMargins(0, 0, 4, 0);
        l->setSpacing(4);
        auto* select = new FocusRowButton(row, frame);
        // Sends the button's focus events through eventFilter(), so moving along the rows with the
        // keyboard selects as it goes.
        select->installEventFilter(this);
        // A copy for the closures below, which outlive the context that row refers to.
        const std::string id = row.id;
        connect(select, &QAbstractButton::clicked, this, [this, id] {
            if (const auto f = m_inputs.onSelectStop)
                f(id);
        });
        l->addWidget(select, 1);
        auto* del = new OrvelButton(OrvelButton::Style::icon, QString(), frame);
        del->setSymbol(QStringLiteral("trash"));
        del->setTint(row.isSelected ? OrvelColors::textPrimary() : OrvelColors::textSecondary());
        const QString name = QStringLiteral("Delete focus point %1").arg(row.index);
        del->setAccessibleName(name);
        // With a single point left its delete button is disabled, and the tooltip and description
        // point to deleting the zoom instead.
        del->setEnabled(canDelete);
        const QString onlyOne = QStringLiteral("A zoom needs at least one focus point. Delete the zoom instead.");
        del->setToolTip(canDelete ? name : onlyOne);
        del->setAccessibleDescription(canDelete ? QString() : onlyOne);
        DisabledFade::install(del);
        connect(del, &QAbstractButton::clicked, this, [this, id] {
            if (const auto f = m_inputs.onDeleteStop)
                f(id);
        });
        l->addWidget(del);
        m_rowsLayout->addWidget(frame);
    }
}

bool ZoomInspectorView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        updateScrollCues();
    if (event->type() == QEvent::FocusIn) {
        // Uses dynamic_cast because FocusRowButton has no Q_OBJECT for qobject_cast to work with.
        // The event is not consumed, so the button still handles its own focus.
        if (auto* button = dynamic_cast<FocusRowButton*>(watched))
            rowFocused(button->row().id);
    }
    return QWidget::eventFilter(watched, event);
}

void ZoomInspectorView::rowFocused(const std::string& id)
{
    // Focus landing on the point already being edited, for example when the window is activated
    // again, must not select it a second time.
    if (m_inputs.activeStopID() == std::optional(id))
        return;
    const auto keyframes = m_inputs.keyframes();
    // A replaced row lives on until its deferred deletion and can still receive focus. The check
    // keeps it from selecting a focus point that no longer exists.
    if (std::none_of(keyframes.begin(), keyframes.end(), [&](const ZoomKeyframe& k) { return k.id == id; }))
        return;
    if (const auto f = m_inputs.onSelectStop)
        f(id);
}

void ZoomInspectorView::updateScrollCues()
{
    QScrollBar* bar = m_scroll->verticalScrollBar();
    const QWidget* content = m_scroll->widget();
    const double contentHeight = content ? content->height() : 0;
    const ScrollCues cues = scrollCuesFor(bar->value(), contentHeight, m_scroll->viewport()->height());
    m_scrollCues = cues;
    // The viewport's geometry is in the scroll area's coordinates, which the two cues share as its
    // children. QRect::bottom() is the last row inside, hence the + 1: for y = 0 and a height of
    // 400 it is 399, so the bottom cue starts at 368 and ends flush at 400.
    const QRect vp = m_scroll->viewport()->geometry();
    m_topCue->setGeometry(vp.x(), vp.y(), vp.width(), 12);
    m_bottomCue->setGeometry(vp.x(), vp.bottom() - 32 + 1, vp.width(), 32);
    m_topCue->setShown(cues.scrolledFromTop);
    m_bottomCue->setShown(cues.moreBelow);
    m_headerLine->setShown(cues.scrolledFromTop);
    // The cues have to stack above the viewport, their sibling, or the content would cover them.
    m_topCue->raise();
    m_bottomCue->raise();
}

ZoomInspectorView::CueOpacities ZoomInspectorView::shownCues() const
{
    // These are the values in mid-fade, whereas scrollCues() returns the flags they are heading
    // for.
    return {m_headerLine->opacity(), m_topCue->opacity(), m_bottomCue->opacity()};
}

void ZoomInspectorView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateScrollCues();
}

void ZoomInspectorView::setActiveTarget(NormalizedPoint target)
{
    const auto current = m_inputs.keyframes();
    // Computes the whole new list and compares it with the old one, so an edit that changes
    // nothing causes neither a write nor a refresh.
    const auto next = settingActiveTarget(current, m_inputs.activeStopID(), target);
    if (next != current) {
        m_inputs.keyframes.write(next);
        refresh();
    }
}

void ZoomInspectorView::resetActiveTarget()
{
    // Targets are fractions of the width and height, so 0.5 and 0.5 is the middle.
    setActiveTarget({0.5, 0.5});
}

void ZoomInspectorView::setZoomLevel(double level)
{
    const auto current = m_inputs.keyframes();
    const auto next = settingZoomLevel(current, m_inputs.activeStopID(), level);
    // Also ends the round trip with the slider and the field: the refresh after a write sets the
    // slider with its signals blocked, so one edit gives one write.
    if (next != current) {
        m_inputs.keyframes.write(next);
        refresh();
    }
}

void ZoomInspectorView::addFocusPointAtPlayhead()
{
    const ZoomContext ctx = context();
    if (!ctx.active)
        return;
    // The new point starts with the active one's target, so adding it does not by itself point the
    // zoom somewhere else. The add button's check can pass and the plan still be empty, which is
    // the case handled next.
    const auto plan = planStopInsert(ctx.stops, *ctx.active, m_inputs.playbackPosition, ctx.active->target);
    if (!plan) {
        m_insertRefusal = noRoomMessage;
        refresh();
        return;
    }
    m_insertRefusal.reset();
    // The plan covers the selected zoom's stops, so it is applied to the full keyframe list, read
    // again here. The list is written before the active id, so that the id names a keyframe that
    // exists, and the refresh waits until all three bindings agree.
    m_inputs.keyframes.write(applyingPlan(*plan, m_inputs.keyframes()));
    m_inputs.activeStopID.write(plan->inserted.id);
    m_inputs.stopSelected.write(true);
    refresh();
}

} // namespace orvel
