/*
 * Builds the controls around the editor's preview: the bottom bar with its Delete, GIF, Apply and
 * Share buttons, the accent pills and visibility menu they use, the status chip, the undo toast, a
 * quiet round delete button and the timeline's zoom slider. The bar, the share button and the
 * status chip keep a copy of their inputs, and setInputs derives what is shown from it again. What
 * the user chooses leaves through closures the owner sets, so no edit or file is changed here. In
 * the bar, deleting, restoring and applying go through raiseConfirmation and answer, tied together
 * by a generation number that makes a replaced card's buttons harmless. Hover and press effects
 * are eased by motions whose targets the event handlers set.
 */
#include "editor/RecordingEditorBottomBar.h"

#include "design/ConfirmationCard.h"
#include "design/OrvelButton.h"
#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelMotion.h"
#include "design/OrvelShadows.h"
#include "design/OrvelStatusChip.h"
#include "design/OrvelTokens.h"
#include "design/OrvelTypography.h"
#include "design/PopoverAnchorAccessibility.h"
#include "editor/EditorButtons.h"
#include "editor/EditorMotions.h"
#include "editor/TavimoConnectNudge.h"
#include "editor/TimelineGeometry.h"
#include "platform/Logger.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

bool isDark()
{
    return OrvelAppearance::current() == OrvelScheme::dark;
}

// The accent pill's sizeHint and paintEvent both measure with this font; if one of them used
// another, the text would no longer fit the width reserved for it.
QFont calloutMedium()
{
    return OrvelTypography::weighted(OrvelTypography::editor().callout, QFont::Medium);
}

// A path with each corner's radius given: top-left, top-right, bottom-right, bottom-left.
QPainterPath cornerPath(const QRectF& r, double tl, double tr, double br, double bl)
{
    // Runs clockwise from the end of the top-left corner. Qt counts angles counter-clockwise from
    // three o'clock, so a sweep of -90 from 90 rounds the top right. A radius of 0 skips its arc,
    // and the lines meet in a square corner. Two radii of 17 on one side of a 34 high rectangle
    // make a half circle.
    QPainterPath p;
    p.moveTo(r.left() + tl, r.top());
    p.lineTo(r.right() - tr, r.top());
    if (tr > 0)
        p.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    p.lineTo(r.right(), r.bottom() - br);
    if (br > 0)
        p.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    p.lineTo(r.left() + bl, r.bottom());
    if (bl > 0)
        p.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    p.lineTo(r.left(), r.top() + tl);
    if (tl > 0)
        p.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    p.closeSubpath();
    return p;
}

// The plain pill that Reset, GIF, Cancel and Copy GIF share; an empty symbol leaves the icon out.
OrvelButton* barPill(const QString& text, const QString& symbol, QWidget* parent)
{
    auto* b = new OrvelButton(OrvelButton::Style::pill, text, parent);
    b->setButtonSize(OrvelButtonSize::md);
    b->setFill(OrvelColors::surfaceInactive());
    b->setLabelFont(calloutMedium());
    b->setIconSpacing(6);
    if (!symbol.isEmpty())
        b->setSymbol(symbol, 12);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

} // namespace

// MARK: colours

QColor PillColors::addPillFill()
{
    // The dark scheme's fill is translucent and lets the surface under it through; the light
    // scheme's is opaque. The delete fill below follows the same pattern.
    return isDark() ? QColor::fromRgbF(0.35f, 0.48f, 0.98f, 0.26f) : QColor::fromRgbF(0.91f, 0.93f, 0.99f, 1);
}

QColor PillColors::addPillLabel()
{
    return isDark() ? QColor::fromRgbF(0.72f, 0.79f, 1, 1) : QColor::fromRgbF(0.161f, 0.286f, 0.898f, 1);
}

QColor PillColors::deletePillFill()
{
    return isDark() ? QColor::fromRgbF(0.95f, 0.45f, 0.42f, 0.24f) : QColor::fromRgbF(0.98f, 0.9f, 0.9f, 1);
}

QColor PillColors::deletePillLabel()
{
    return OrvelColors::error();
}

// MARK: accent segment

AccentSegmentButton::AccentSegmentButton(QWidget* parent)
    : QAbstractButton(parent)
    , m_dim(new WidgetMotion(this, EditorMotions::splitSegment()))
{
    setCursor(Qt::PointingHandCursor);
    // Reached with the Tab key but not by a click, so the focus ring in paintEvent does not appear
    // for someone using the mouse.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::pressed, this, &AccentSegmentButton::followDim);
    connect(this, &QAbstractButton::released, this, &AccentSegmentButton::followDim);
}

double AccentSegmentButton::labelOpacity() const
{
    // The motion runs from 0 to 1, which gives an opacity from 1 down to 0.85; halfway through it
    // is 0.925.
    return 1 - 0.15 * m_dim->value();
}

void AccentSegmentButton::followDim()
{
    // Reads the present state rather than taking it as an argument, so whatever changes the press,
    // the hover or the enabled flag just has to call this. A disabled segment always eases back to
    // no dimming.
    m_dim->setTarget((isDown() || m_hovered) && isEnabled() ? 1 : 0);
}

void AccentSegmentButton::changeEvent(QEvent* event)
{
    // Disabling forgets the hover, and enabling does not bring it back: a pointer that stayed over
    // the segment dims it again only after a new enter event or a press.
    if (event->type() == QEvent::EnabledChange) {
        if (!isEnabled())
            m_hovered = false;
        followDim();
    }
    QAbstractButton::changeEvent(event);
}

void AccentSegmentButton::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    // The symbol takes 18 points of width, so setting or clearing it changes the size hint.
    updateGeometry();
    update();
}

void AccentSegmentButton::setRoundedSides(bool leading, bool trailing)
{
    m_roundLeading = leading;
    m_roundTrailing = trailing;
    update();
}

void AccentSegmentButton::setShowAlternate(bool show)
{
    // A repaint is enough here: sizeHint already reserves room for the wider of the two texts, so
    // the swap moves nothing beside the button.
    m_showAlternate = show;
    update();
}

void AccentSegmentButton::setCaret(bool caret)
{
    m_caret = caret;
    updateGeometry();
}

QSize AccentSegmentButton::sizeHint() const
{
    if (m_caret)
        return QSize(26, 34);
    const QFontMetricsF fm(calloutMedium());
    // The wider text sets the width. A label of 80 and an alternate of 52 with a symbol need 16 +
    // 18 + 80 + 16 = 130, whichever of the two is shown.
    const double textWidth = std::max(fm.horizontalAdvance(text()), m_alternate.isEmpty() ? 0.0 : fm.horizontalAdvance(m_alternate));
    const double symbol = m_symbol.isEmpty() ? 0 : 12 + 6;
    return QSize(int(std::ceil(16 + symbol + textWidth + 16)), 34);
}

void AccentSegmentButton::enterEvent(QEnterEvent* event)
{
    m_hovered = isEnabled();
    followDim();
    QAbstractButton::enterEvent(event);
}

void AccentSegmentButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    followDim();
    QAbstractButton::leaveEvent(event);
}

void AccentSegmentButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pill keeps its height of 34 and is centred when a layout makes the widget taller.
    const QRectF r(0, (height() - 34) / 2.0, width(), 34);
    // Half the pill's height where a side is rounded. The other side stays square, so that it
    // meets the neighbouring segment across their small gap.
    const double lead = m_roundLeading ? 17 : 0, trail = m_roundTrailing ? 17 : 0;
    // The label draws its own pill: under the pointer or a press the whole of it dims to 0.85.
    // Disabled, the pill's fill alone fades to 0.4; the symbol and the words stay white.
    p.setOpacity(labelOpacity());
    // A fill state set by the owner wins over isEnabled(). The visibility caret needs this to look
    // enabled while it cannot be clicked.
    p.fillPath(cornerPath(r, lead, trail, trail, lead),
               OrvelColors::withOpacity(OrvelColors::tavimoBlue(),
                                        m_fillEnabled.value_or(isEnabled()) ? 1.0 : OrvelHighlight::disabledOpacity));
    const QColor white(Qt::white);
    if (m_caret) {
        OrvelIcons::paint(p, QStringLiteral("chevron.down"), QRectF(r.center().x() - 5, r.center().y() - 5, 10, 10), white);
    } else {
        const QFont font = calloutMedium();
        const QFontMetricsF fm(font);
        const double textWidth = std::max(fm.horizontalAdvance(text()), m_alternate.isEmpty() ? 0.0 : fm.horizontalAdvance(m_alternate));
        const double symbol = m_symbol.isEmpty() ? 0 : 12 + 6;
        // Symbol and text are centred as one group: in a 130 wide pill, 18 + 80 starts at 65 - 49
        // = 16. The reserved width is used even for a shorter alternate, so the symbol stays put
        // while the text changes.
        double x = r.center().x() - (symbol + textWidth) / 2;
        if (!m_symbol.isEmpty()) {
            OrvelIcons::paint(p, m_symbol, QRectF(x, r.center().y() - 6, 12, 12), white);
            x += symbol;
        }
        p.setFont(font);
        p.setPen(white);
        const QString shown = m_showAlternate && !m_alternate.isEmpty() ? m_alternate : text();
        p.drawText(QRectF(x, r.top(), textWidth, r.height()), Qt::AlignCenter, shown);
    }
    if (hasFocus()) {
        // Undoes the dimming, so the ring keeps its strength during a press. It lies 2 points
        // inside the pill with radii 2 smaller, 15 for 17, which keeps it parallel to the edge;
        // square corners stay at 0.
        p.setOpacity(1);
        p.setPen(QPen(OrvelColors::withOpacity(Qt::white, 0.9), 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(cornerPath(r.adjusted(2, 2, -2, -2), std::max(lead - 2, 0.0), std::max(trail - 2, 0.0),
            std::max(trail - 2, 0.0), std::max(lead - 2, 0.0)));
    }
}

// MARK: visibility caret

namespace {

// One choice of the visibility menu: its symbol, its title with its subtitle under it, and the
// check mark of the current choice. It lights up as the menu's other items do, whether reached
// by the pointer or the keys, and a click chooses it.
class VisibilityItem : public QWidget {
public:
    VisibilityItem(QWidgetAction* action, ShareLinkTexts::Option option, bool checked, QWidget* parent)
        : QWidget(parent), m_action(action), m_option(std::move(option)), m_checked(checked)
    {
        // Move events must arrive without a button held, as mouseMoveEvent uses them to light the
        // item under the pointer.
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
        // Taken from m_option, since the parameter has already been moved from.
        setAccessibleName(m_option.title);
        setAccessibleDescription(m_option.subtitle);
    }
    QSize sizeHint() const override
    {
        const QFontMetrics title(titleFont()), subtitle(subtitleFont());
        const int text = std::max(title.horizontalAdvance(m_option.title), subtitle.horizontalAdvance(m_option.subtitle));
        // The same offsets as in paintEvent: 6 above, 1 between the lines, 6 below. A title of 16
        // and a subtitle of 13 make 42, and a change in one place has to be made in the other.
        return {textLeft + text + 16, 6 + title.height() + 1 + subtitle.height() + 6};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The item is created as the menu's child. The cast gives it the menu's active action and
        // palette, and it falls back to its own palette when the parent is not a menu.
        auto* menu = qobject_cast<QMenu*>(parentWidget());
        const bool lit = menu && menu->activeAction() == m_action;
        const QPalette pal = menu ? menu->palette() : palette();
        if (lit)
            p.fillRect(rect(), pal.color(QPalette::Highlight));
        const QColor ink = lit ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
        const QColor quiet = lit ? ink : OrvelColors::textSecondary();
        if (m_checked)
            OrvelIcons::paint(p, QStringLiteral("checkmark"), QRectF(8, (height() - 12) / 2.0, 12, 12), ink);
        OrvelIcons::paint(p, m_option.symbol, QRectF(26, (height() - 16) / 2.0, 16, 16), ink);
        const QFontMetrics title(titleFont());
        p.setFont(titleFont());
        p.setPen(ink);
        p.drawText(QRect(textLeft, 6, width() - textLeft - 8, title.height()), Qt::AlignLeft | Qt::AlignVCenter, m_option.title);
        p.setFont(subtitleFont());
        p.setPen(quiet);
        p.drawText(QRect(textLeft, 6 + title.height() + 1, width() - textLeft - 8, QFontMetrics(subtitleFont()).height()),
                   Qt::AlignLeft | Qt::AlignVCenter, m_option.subtitle);
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        // The item's widget receives the pointer's moves, so it has to tell the menu which action
        // is active. The comparison avoids setting the same one again for each pixel moved.
        if (auto* menu = qobject_cast<QMenu*>(parentWidget()); menu && menu->activeAction() != m_action)
            menu->setActiveAction(m_action);
        QWidget::mouseMoveEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // A press that is dragged off the row and released there chooses nothing and leaves the
        // menu open.
        if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()))
            return;
        auto* menu = qobject_cast<QMenu*>(parentWidget());
        // The choice is delivered before the menu closes. The menu is set to delete itself on
        // closing, and this item and its action go with it.
        m_action->trigger();
        if (menu)
            menu->close();
    }
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave)
            update();
        return QWidget::event(e);
    }

private:
    // Right of both marks: the check runs from 8 to 20 and the symbol from 26 to 42, which leaves
    // 8 before the text.
    static constexpr int textLeft = 50;
    QFont titleFont() const { return OrvelTypography::editor().callout; }
    QFont subtitleFont() const { return OrvelTypography::editor().caption; }

    // The action takes ownership of this widget in setDefaultWidget, so the plain pointer stays
    // valid for the widget's life.
    QWidgetAction* m_action;
    ShareLinkTexts::Option m_option;
    bool m_checked;
};

} // namespace

ShareLinkVisibilityCaret::ShareLinkVisibilityCaret(QWidget* parent)
    : AccentSegmentButton(parent)
{
    setCaret(true);
    // The last segment of a split pill, so just its trailing side is round.
    setRoundedSides(false, true);
    setToolTip(QStringLiteral("Who can view this link"));
    setAccessibleName(toolTip());
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Built anew for each click, so the check mark and the texts come from the link as it is
        // now; closing deletes it.
        QMenu* menu = buildMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(mapToGlobal(QPoint(0, height())));
    });
}

void ShareLinkVisibilityCaret::setInputs(const std::optional<MediaShareLink>& shareLink, bool enabled)
{
    m_shareLink = shareLink;
    // The fill's fade follows `enabled` alone; without a link the menu has nothing to change.
    setEnabled(enabled && shareLink.has_value());
    // With enabled true and no link yet, the caret cannot be clicked but keeps its full colour,
    // matching the segment beside it instead of looking half switched off.
    setFillEnabled(enabled);
    update();
}

QMenu* ShareLinkVisibilityCaret::buildMenu()
{
    auto* menu = new QMenu(this);
    menu->addSection(QStringLiteral("Who can view this link"));
    for (const auto& option : ShareLinkTexts::options(m_shareLink)) {
        // Title and subtitle both shown, the subtitle under the title.
        auto* action = new QWidgetAction(menu);
        action->setText(option.title);
        action->setStatusTip(option.subtitle);
        action->setCheckable(true);
        const bool on = m_shareLink && m_shareLink->visibility == option.visibility;
        action->setChecked(on);
        action->setDefaultWidget(new VisibilityItem(action, option, on, menu));
        menu->addAction(action);
        QWidget* item = action->defaultWidget();
        // The arrow keys change the active action without sending an item any mouse event.
        // Repainting on each change lights the new row and clears the old one.
        connect(menu, &QMenu::hovered, item, [item] { item->update(); });
        const ShareLinkVisibility v = option.visibility;
        // The action is checkable, so a click has already flipped its state when this runs. The
        // captured on tells what was current when the menu was built, and v is a copy because
        // option ends with the loop.
        connect(action, &QAction::triggered, this, [this, v, on] {
            // Turning the current choice off does nothing.
            if (!on && onChangeVisibility)
                onChangeVisibility(v);
        });
    }
    return menu;
}

// MARK: share split button

ShareLinkSplitButton::ShareLinkSplitButton(QWidget* parent)
    : QWidget(parent)
    , m_copy(new AccentSegmentButton(this))
    , m_caret(new ShareLinkVisibilityCaret(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    row->addWidget(m_copy);
    row->addWidget(m_caret);
    m_copy->setAlternateText(QStringLiteral("Copied!"));
    connect(m_copy, &QAbstractButton::clicked, this, &ShareLinkSplitButton::copyLink);
    // Looks up onChangeVisibility when a choice is made, not now, so the owner can set it after
    // construction.
    m_caret->onChangeVisibility = [this](ShareLinkVisibility v) {
        if (onChangeVisibility)
            onChangeVisibility(v);
    };
    refresh();
}

void ShareLinkSplitButton::setInputs(Inputs inputs)
{
    m_inputs = std::move(inputs);
    refresh();
}

bool ShareLinkSplitButton::canCopy() const
{
    return ShareLinkTexts::canCopy(m_inputs.shareLink.has_value(), m_inputs.hashedId.has_value(),
        m_inputs.shareLinkUnavailable, m_inputs.requiresShareLink, m_inputs.showsVisibilityMenu);
}

void ShareLinkSplitButton::copyLink()
{
    // Covers callers other than the segment's click, which refresh already disables in this state.
    if (!canCopy())
        return;
    const auto text = ShareLinkTexts::linkToCopy(m_inputs.shareLink, m_inputs.hashedId, m_inputs.accountURL);
    if (!text)
        return;
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setText(*text);
    m_showCopied = true;
    // The scheduler can call back after the button is gone; the guarded pointer turns that into
    // nothing.
    QPointer<ShareLinkSplitButton> self(this);
    // The scheduler takes seconds, the constant is in milliseconds.
    scheduler->after(confirmationMs / 1000.0, [self] {
        if (!self)
            return;
        self->m_showCopied = false;
        self->refresh();
    });
    refresh();
}

void ShareLinkSplitButton::refresh()
{
    // Decides two things that must agree: whether the caret is visible, and whether the copy
    // segment rounds its right side because nothing follows it.
    const bool caretShown = m_inputs.showsVisibilityMenu && !m_inputs.shareLinkUnavailable;
    m_copy->setText(m_inputs.label);
    m_copy->setSymbol(BottomBarTexts::visibilitySymbol(m_inputs.shareLink));
    m_copy->setRoundedSides(true, !caretShown);
    m_copy->setShowAlternate(m_showCopied);
    m_copy->setEnabled(canCopy());
    m_copy->setAccessibleName(m_showCopied ? QStringLiteral("Copied!") : m_inputs.label);
    m_caret->setVisible(caretShown);
    // Both halves get the same canCopy() answer, so they fade together. The caret in addition
    // needs a link before it can be clicked.
    m_caret->setInputs(m_inputs.shareLink, canCopy());
    m_copy->updateGeometry();
}

// MARK: bottom bar

RecordingEditorBottomBar::RecordingEditorBottomBar(TavimoAuthManager* session, OAuthManager* oauth, QWidget* parent)
    : QWidget(parent)
    , m_session(session)
    , m_oauth(oauth)
{
    // Seconds since the bar was made, the time base of the share link wait. The clock function
    // shares ownership of the timer, so it still works when copied out of this constructor.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    clock = [timer] { return double(timer->nsecsElapsed()) / 1e9; };
    m_linkWaitTimer.setSingleShot(true);
    // The wait can run out with no new input coming in. The timer then looks at it again, which is
    // what frees Apply.
    connect(&m_linkWaitTimer, &QTimer::timeout, this, &RecordingEditorBottomBar::checkShareLinkWait);

    // The bar is its buttons' height with 12 points above and below. A sign-in error under the
    // connect prompt is shown whole, wrapped across the room left of the Delete menu, and the bar
    // grows to hold it, taking the room from the timeline above: the buttons and the
    // prompt's row stay on one line, 12 points under the bar's top, whatever the error's length.
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(16, 12, 16, 12);
    m_row->setSpacing(12);
    setMinimumHeight(int(OrvelControlHeight::md) + 2 * 12);

    // These calls fill the row from left to right, so their order is the order on screen. They
    // must all come before rebuild, which touches each group's widgets and looks for the shortcuts
    // made in addKeys.
    addStatusSlot();
    addGifSummary();
    addDeleteMenu();
    addEditButtons();
    addGifSelectionButtons();
    addKeys();

    // Every button is as tall as the buttons' line: on top they share its centre with the
    // connect prompt's row, however far an error under the prompt reaches down.
    for (int i = 0; i < m_row->count(); ++i)
        if (QWidget* w = m_row->itemAt(i)->widget(); w && w != m_statusSlot && w != m_gifSummary && w != m_gifSpace)
            m_row->setAlignment(w, Qt::AlignTop);
    // The loop leaves the summary out because it is shorter than the buttons and belongs on their
    // middle line.
    m_row->setAlignment(m_gifSummary, Qt::AlignVCenter);

    rebuild();
}

void RecordingEditorBottomBar::addStatusSlot()
{
    // Status slot: as tall as the buttons at least, taking the free width of the row (the
    // flexible space is inside it), so that an error line wraps only where it must.
    m_statusSlot = new QWidget(this);
    m_statusSlot->setMinimumHeight(int(OrvelControlHeight::md));
    auto* statusRow = new QHBoxLayout(m_statusSlot);
    statusRow->setContentsMargins(0, 0, 0, 0);
    // Without both managers there is no connect prompt and m_nudge stays null, which rebuild tests
    // for.
    if (m_session && m_oauth) {
        auto* nudge = new TavimoConnectNudge(TavimoConnectNudge::Style::inline_, *m_session, *m_oauth, m_statusSlot);
        nudge->setRowHeight(int(OrvelControlHeight::md));
        m_nudge = nudge;
        statusRow->addWidget(m_nudge, 1, Qt::AlignTop);
    }
    m_ready = new OrvelStatusChip(QStringLiteral("Ready to share"), OrvelStatusChip::Tone::success, false,
        OrvelTypography::editor().caption, OrvelColors::textSecondary(), m_statusSlot);
    statusRow->addWidget(m_ready, 0, Qt::AlignLeft | Qt::AlignVCenter);
    m_row->addWidget(m_statusSlot, 1, Qt::AlignTop);
}

void RecordingEditorBottomBar::addGifSummary()
{
    // GIF selection summary.
    m_gifSummary = new QWidget(this);
    auto* summaryRow = new QHBoxLayout(m_gifSummary);
    summaryRow->setContentsMargins(0, 0, 0, 0);
    summaryRow->setSpacing(6);
    auto* scissors = new QLabel(m_gifSummary);
    scissors->setPixmap(OrvelIcons::pixmap(QStringLiteral("scissors"), 11, OrvelColors::textSecondary(), devicePixelRatioF()));
    auto* summary = new QLabel(m_gifSummary);
    // rebuild finds the label by this name to set its text; renaming it here alone would leave the
    // summary empty.
    summary->setObjectName(QStringLiteral("gifSummary"));
    summary->setFont(OrvelTypography::editor().caption);
    summaryRow->addWidget(scissors);
    summaryRow->addWidget(summary);
    m_row->addWidget(m_gifSummary);

    // The flexible space: in the status slot in the normal mode, here in the GIF selection mode.
    m_gifSpace = new QWidget(this);
    m_gifSpace->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_row->addWidget(m_gifSpace, 1);
    m_row->addSpacing(16);
}

void RecordingEditorBottomBar::addDeleteMenu()
{
    // Delete menu.
    m_delete = new OrvelButton(OrvelButton::Style::pill, QStringLiteral("Delete"), this);
    m_delete->setButtonSize(OrvelButtonSize::md);
    m_delete->setFill(PillColors::deletePillFill());
    m_delete->setTint(PillColors::deletePillLabel());
    m_delete->setLabelFont(calloutMedium());
    m_delete->setSymbol(QStringLiteral("trash"), 12);
    m_delete->setIconSpacing(6);
    m_delete->setTrailingSymbol(QStringLiteral("chevron.down"), 9, 0.6);
    m_delete->setCursor(Qt::PointingHandCursor);
    // The button's own child, so that a screen reader finds the open menu under it.
    m_deleteMenu = new QMenu(m_delete);
    m_deleteMenu->setAccessibleName(QStringLiteral("Delete"));
    exposeOpenPopover(m_delete, QAccessible::ButtonMenu);
    QAction* del = m_deleteMenu->addAction(QStringLiteral("Delete"));
    connect(del, &QAction::triggered, this, [this] { raiseConfirmation(Confirmation::discard); });
    // A single ampersand would mark a shortcut letter in the menu, so it is doubled to show one.
    QAction* rerecord = m_deleteMenu->addAction(QStringLiteral("Delete && re-record"));
    connect(rerecord, &QAction::triggered, this, [this] { raiseConfirmation(Confirmation::rerecord); });
    // The divider and the restore item are created here but not yet added. rebuild puts them into
    // the menu and takes them out again as canRestore changes, always as a pair.
    m_restoreDivider = new QAction(m_deleteMenu);
    m_restoreDivider->setSeparator(true);
    m_restoreAction = new QAction(QStringLiteral("Restore original"), m_deleteMenu);
    connect(m_restoreAction, &QAction::triggered, this, [this] { raiseConfirmation(Confirmation::restore); });
    connect(m_delete, &QAbstractButton::clicked, this, [this] {
        // Called before the menu appears, so an owner that answers at once with new inputs has the
        // restore item right from the start. A later answer changes the open menu.
        if (m_closures.onOpenDeleteMenu)
            m_closures.onOpenDeleteMenu();
        m_deleteMenu->popup(m_delete->mapToGlobal(QPoint(0, m_delete->height())));
    });
    m_row->addWidget(m_delete);
}

// Reset, GIF, and Apply or Share.
void RecordingEditorBottomBar::addEditButtons()
{
    // Reset drops the pending edits at once: the editor keeps no copy of them to ask about, and
    // the recording's file is untouched by it.
    m_reset = barPill(QStringLiteral("Reset"), {}, this);
    connect(m_reset, &QAbstractButton::clicked, this, [this] {
        if (m_closures.onResetEdits)
            m_closures.onResetEdits();
    });
    m_row->addWidget(m_reset);

    m_gif = barPill(QStringLiteral("GIF"), QStringLiteral("square.and.arrow.up"), this);
    m_gif->setToolTip(BottomBarTexts::gifTooltip());
    connect(m_gif, &QAbstractButton::clicked, this, [this] {
        if (m_closures.onSelectGifPortion)
            m_closures.onSelectGifPortion();
    });
    m_row->addWidget(m_gif);

    // Apply or Share take the same width, so swapping them moves nothing left of them.
    m_primaryPad = new QWidget(this);
    // No width until rebuild has measured both Apply and Share.
    m_primaryPad->setFixedWidth(0);
    m_row->addWidget(m_primaryPad);

    // Apply group.
    m_applyGroup = new QWidget(this);
    auto* applyRow = new QHBoxLayout(m_applyGroup);
    applyRow->setContentsMargins(0, 0, 0, 0);
    applyRow->setSpacing(1);
    m_apply = new AccentSegmentButton(m_applyGroup);
    m_applyCaret = new ShareLinkVisibilityCaret(m_applyGroup);
    applyRow->addWidget(m_apply);
    applyRow->addWidget(m_applyCaret);
    // A click only raises the question; onApplyEdits is called from answer once the user agrees.
    connect(m_apply, &QAbstractButton::clicked, this, [this] { raiseConfirmation(Confirmation::apply); });
    m_applyCaret->onChangeVisibility = [this](ShareLinkVisibility v) {
        if (m_closures.onChangeVisibility)
            m_closures.onChangeVisibility(v);
    };
    m_row->addWidget(m_applyGroup);

    m_share = new ShareLinkSplitButton(this);
    m_share->onChangeVisibility = [this](ShareLinkVisibility v) {
        if (m_closures.onChangeVisibility)
            m_closures.onChangeVisibility(v);
    };
    m_row->addWidget(m_share);
}

void RecordingEditorBottomBar::addGifSelectionButtons()
{
    // GIF selection controls.
    m_cancelGif = barPill(QStringLiteral("Cancel"), {}, this);
    // The same route as the Escape key, so the button and the key share their conditions.
    connect(m_cancelGif, &QAbstractButton::clicked, this, &RecordingEditorBottomBar::pressEscape);
    m_row->addWidget(m_cancelGif);
    m_copyGif = barPill(QStringLiteral("Copy GIF"), QStringLiteral("doc.on.clipboard"), this);
    connect(m_copyGif, &QAbstractButton::clicked, this,
        [this] { pressCopyOrExportGif(GifExportDelivery::copyToClipboard); });
    m_row->addWidget(m_copyGif);
    m_exportGif = new AccentSegmentButton(this);
    m_exportGif->setText(QStringLiteral("Export GIF"));
    m_exportGif->setSymbol(QStringLiteral("square.and.arrow.up"));
    connect(m_exportGif, &QAbstractButton::clicked, this, [this] { pressCopyOrExportGif(GifExportDelivery::saveFile); });
    m_row->addWidget(m_exportGif);
}

// Return is the bar's main action, Escape leaves the GIF selection.
void RecordingEditorBottomBar::addKeys()
{
    auto* returnKey = new QShortcut(QKeySequence(Qt::Key_Return), this);
    // Works wherever the focus is in the window, not just inside the bar. That is why rebuild
    // switches the shortcuts off when the bar has no use for the keys.
    returnKey->setContext(Qt::WindowShortcut);
    connect(returnKey, &QShortcut::activated, this, &RecordingEditorBottomBar::pressReturn);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &RecordingEditorBottomBar::pressEscape);
}

RecordingEditorBottomBar::~RecordingEditorBottomBar()
{
    // The card was raised on the window and can outlive the bar. Its connections are cut while the
    // bar's members still exist, so that a card finishing later does not call into it.
    if (m_box)
        m_box->disconnect(this);
}

void RecordingEditorBottomBar::setInputs(Inputs inputs)
{
    m_inputs = std::move(inputs);
    // Also rebuilds the bar, so setInputs has no need to. The wait has to be brought up to date
    // first, since rebuild reads whether it gave up.
    checkShareLinkWait();
}

void RecordingEditorBottomBar::checkShareLinkWait()
{
    // Asks the plain rule, not this class's canApplyEdits(), which turns true once the wait has
    // given up and would then make the wait look finished.
    const bool waiting = !BottomBarTexts::canApplyEdits(m_inputs.willUploadOnApply, m_inputs.shareLinkUnavailable,
        m_inputs.shareLink.has_value());
    // Remembered from before the update, so that the notice is logged at the moment of giving up
    // and not again with each later set of inputs.
    const bool gaveUpBefore = m_linkWait.gaveUp();
    m_linkWait.update(waiting, clock());
    if (m_linkWait.gaveUp() && !gaveUpBefore)
        makeLogger(QStringLiteral("editor")).notice(QStringLiteral("No share link after 30 s; applying without it"));
    // Started anew with the time that is left, rounded up so that it does not fire just before the
    // deadline: 2.3456 s becomes 2346 ms. A deadline already past gives 0 and fires on the next
    // turn of the event loop.
    if (auto deadline = m_linkWait.deadline())
        m_linkWaitTimer.start(std::max(0, int(std::ceil((*deadline - clock()) * 1000))));
    else
        m_linkWaitTimer.stop();
    rebuild();
}

bool RecordingEditorBottomBar::canApplyEdits() const
{
    // Apply opens up when the plain rule allows it or when the wait for a link is over, so a link
    // that never comes cannot block the edit for good.
    return BottomBarTexts::canApplyEdits(m_inputs.willUploadOnApply, m_inputs.shareLinkUnavailable,
               m_inputs.shareLink.has_value())
        || m_linkWait.gaveUp();
}

QString RecordingEditorBottomBar::gifSummaryText() const
{
    return BottomBarTexts::gifSelectionSummary(m_inputs.gifSelectionSeconds);
}

void RecordingEditorBottomBar::rebuild()
{
    // Sets each control afresh from the inputs and the wait, with no memory of the mode before. It
    // can therefore run at any time, also while the Delete menu or a confirmation is open.
    const Inputs& in = m_inputs;
    const bool gif = in.gifSelectionMode;
    // The chip needs a signed-in user, a finished share state and no update under way; an update
    // hides it even though the earlier share still exists.
    const bool ready = in.isAuthenticated && BottomBarTexts::isReady(in.shareState) && !in.isUpdating;
    // A link that never came counts as unavailable from here on.
    const bool linkUnavailable = in.shareLinkUnavailable || m_linkWait.gaveUp();

    m_statusSlot->setVisible(!gif);
    m_gifSpace->setVisible(gif);
    if (m_nudge)
        m_nudge->setVisible(!in.isAuthenticated);
    m_gifSummary->setVisible(gif);
    if (auto* summary = m_gifSummary->findChild<QLabel*>(QStringLiteral("gifSummary"))) {
        summary->setText(gifSummaryText());
        QPalette pal = summary->palette();
        pal.setColor(QPalette::WindowText, OrvelColors::textSecondary());
        summary->setPalette(pal);
    }

    m_delete->setVisible(!gif);
    // Only the restore item comes and goes: the bar is rebuilt while the menu is open (opening it
    // asks whether the original can be restored), and items made afresh each time would leave a
    // screen reader holding ones that are gone.
    const bool restoreShown = m_deleteMenu->actions().contains(m_restoreAction);
    if (in.canRestore && !restoreShown)
        m_deleteMenu->addActions({m_restoreDivider, m_restoreAction});
    else if (!in.canRestore && restoreShown) {
        m_deleteMenu->removeAction(m_restoreDivider);
        m_deleteMenu->removeAction(m_restoreAction);
    }

    m_reset->setVisible(!gif && in.hasEdits);
    m_gif->setVisible(!gif);

    m_applyGroup->setVisible(!gif && in.hasEdits);
    // The visibility caret belongs to Apply only when applying uploads and a link is still
    // expected. Otherwise Apply stands alone and is rounded on both sides.
    const bool caret = in.willUploadOnApply && !linkUnavailable;
    m_apply->setText(BottomBarTexts::applyLabel(in.willUploadOnApply));
    m_apply->setSymbol(in.willUploadOnApply ? BottomBarTexts::visibilitySymbol(in.shareLink) : QString());
    m_apply->setRoundedSides(true, !caret);
    m_apply->setEnabled(canApplyEdits());
    m_applyCaret->setVisible(caret);
    m_applyCaret->setInputs(in.shareLink, canApplyEdits());

    // Starts from default inputs each time, and fields not set here keep their defaults. The link
    // state passed on includes the wait's giving up, so Share and Apply agree about it.
    ShareLinkSplitButton::Inputs share;
    share.hashedId = in.hashedId;
    share.accountURL = in.accountURL;
    share.shareLink = in.shareLink;
    share.shareLinkUnavailable = linkUnavailable;
    share.isAuthenticated = in.isAuthenticated;
    m_share->setInputs(share);
    m_share->setVisible(!gif && !in.hasEdits);
    m_ready->setVisible(ready);

    // An applied or reset edit swaps Apply for Share: the pad keeps GIF in place, so the pointer
    // that pressed one is not over another.
    if (!gif) {
        // With an Apply group 150 wide and a Share button 210 wide, the pad is 60 while edits are
        // pending and 0 otherwise. The size hints are read after the texts, symbols and caret were
        // set above, since those change them.
        const int primary = std::max(m_applyGroup->sizeHint().width(), m_share->sizeHint().width());
        const int shown = in.hasEdits ? m_applyGroup->sizeHint().width() : m_share->sizeHint().width();
        m_primaryPad->setFixedWidth(std::max(0, primary - shown));
    }
    m_primaryPad->setVisible(!gif);

    m_cancelGif->setVisible(gif);
    m_copyGif->setVisible(gif);
    m_exportGif->setVisible(gif);
    // Return and Escape stay the window's (its close question, its fields) unless the bar acts on them.
    const bool returnActs = gif || in.hasEdits || m_share->copySegment()->isEnabled();
    // Just the bar's own two shortcuts are direct children. A disabled one leaves its key to the
    // rest of the window. The copy segment's state read for returnActs is up to date because
    // m_share got its inputs above.
    for (QShortcut* shortcut : findChildren<QShortcut*>(QString(), Qt::FindDirectChildrenOnly))
        shortcut->setEnabled(shortcut->key() == QKeySequence(Qt::Key_Escape) ? gif : returnActs);
    update();
}

void RecordingEditorBottomBar::pressReturn()
{
    // While a confirmation is up, Return is the card's. Pressing the bar's button as well would
    // close the card and raise it again.
    if (m_box)
        return;
    // Follows the main button of the present mode: Export GIF, then Apply, then copying the link.
    // Using click() keeps the key on the same path as the mouse, confirmation included.
    if (m_inputs.gifSelectionMode) {
        m_exportGif->click();
    } else if (m_inputs.hasEdits) {
        if (m_apply->isEnabled())
            m_apply->click();
    } else if (m_share->copySegment()->isEnabled()) {
        m_share->copySegment()->click();
    }
}

void RecordingEditorBottomBar::pressEscape()
{
    // Leaves an open confirmation alone, so that one press of Escape does not end the GIF
    // selection behind it too.
    if (m_box || !m_inputs.gifSelectionMode)
        return;
    if (m_closures.onCancelGifSelection)
        m_closures.onCancelGifSelection();
}

void RecordingEditorBottomBar::pressCopyOrExportGif(GifExportDelivery delivery)
{
    if (m_inputs.hasEdits) {
        // Kept in a member because the card answers with nothing more than a button's index. The
        // texts from dialog() and the export in answer both read it later.
        m_pendingGifDelivery = delivery;
        raiseConfirmation(Confirmation::gifApplyAndExport);
    } else if (m_closures.onExportGifPortion) {
        // The false says that nothing is to be applied first, as there are no pending edits.
        m_closures.onExportGifPortion(delivery, false);
    }
}

BottomBarTexts::Dialog RecordingEditorBottomBar::dialog(Confirmation c) const
{
    switch (c) {
    case Confirmation::discard:
        return BottomBarTexts::deleteDialog(m_inputs.hashedId.has_value());
    case Confirmation::rerecord:
        return BottomBarTexts::rerecordDialog(m_inputs.hashedId.has_value());
    case Confirmation::restore:
        return BottomBarTexts::restoreDialog(m_inputs.hasRemoteMedia);
    case Confirmation::apply:
        return BottomBarTexts::applyDialog(m_inputs.willUploadOnApply);
    case Confirmation::gifApplyAndExport:
        // Leaves the switch for the return below it, which also covers the compiler's path for a
        // value outside the enum.
        break;
    }
    return BottomBarTexts::gifDialog(m_inputs.willUploadOnApply, m_pendingGifDelivery);
}

void RecordingEditorBottomBar::raiseConfirmation(Confirmation c)
{
    // One confirmation at a time: asking again replaces the open card.
    if (m_box)
        m_box->close();
    m_confirmation = c;
    // Marks this card. The callbacks below compare their copy with the current number, so what an
    // earlier card still has queued finds a mismatch and does nothing.
    const int generation = ++m_boxGeneration;
    const BottomBarTexts::Dialog d = dialog(c);
    const bool destructive = c == Confirmation::discard || c == Confirmation::rerecord;
    std::vector<ConfirmationCard::Button> buttons;
    // The last text is always Cancel, and the roles follow from the position: two texts for a
    // deletion become destructive and cancel, three texts for a GIF become confirm, confirm and
    // cancel. The dialogs must keep this order.
    for (size_t i = 0; i < d.buttons.size(); ++i) {
        const bool last = i + 1 == d.buttons.size();
        // The first choice is the default unless it destroys: then Cancel is, and Return must
        // not delete.
        const ConfirmationCard::Role role = last ? ConfirmationCard::Role::cancel
            : i == 0 ? (destructive ? ConfirmationCard::Role::destructive : ConfirmationCard::Role::confirm)
                     : ConfirmationCard::Role::confirm;
        QPointer<RecordingEditorBottomBar> self(this);
        // The index is captured by value and becomes the argument of answer. The guarded pointer
        // covers a bar that was destroyed while its card was still open.
        buttons.push_back({d.buttons[i], role, [self, i, generation] {
            if (self && self->m_boxGeneration == generation)
                self->answer(int(i));
        }});
    }
    ConfirmationCard* card = ConfirmationCard::ask(window(), d.title, d.message, std::move(buttons));
    // Closed any way without an answer (the window's close): the confirmation is over. An answer
    // runs after `finished`, so the reset waits until it has had its turn.
    connect(card, &ConfirmationCard::finished, this, [this, generation] {
        QTimer::singleShot(0, this, [this, generation] {
            // A newer card may have been raised before this queued call runs; the number keeps it
            // from wiping that card's confirmation.
            if (m_boxGeneration == generation)
                m_confirmation.reset();
        });
    });
    m_box = card;
    // The card is still created and kept in m_box, so the bar's state and answer behave as they do
    // with a visible one.
    if (!showsDialogs)
        card->hide();
}

void RecordingEditorBottomBar::answer(int index)
{
    // Nothing is pending, for instance after the card was closed without a choice.
    if (!m_confirmation)
        return;
    const Confirmation c = *m_confirmation;
    // Worked out before the confirmation is cleared. It relies on Cancel being the last button, as
    // in raiseConfirmation.
    const size_t cancelIndex = dialog(c).buttons.size() - 1;
    // The state is cleared and the card closed before an action runs, so a closure that sets new
    // inputs or raises another confirmation starts from a clean slate. Raising the number also
    // retires the reset that raiseConfirmation may have queued.
    m_confirmation.reset();
    ++m_boxGeneration;
    if (m_box) {
        m_box->disconnect(this);
        m_box->close();
        m_box = nullptr;
    }
    // A negative index, Cancel and anything past it end here with nothing done.
    if (index < 0 || size_t(index) >= cancelIndex)
        return;
    switch (c) {
    case Confirmation::discard:
        if (m_closures.onDiscard)
            m_closures.onDiscard();
        break;
    case Confirmation::rerecord:
        if (m_closures.onRerecord)
            m_closures.onRerecord();
        break;
    case Confirmation::restore:
        // Looked at again because the inputs may have changed while the question was on screen.
        if (m_inputs.canRestore && m_closures.onRestore)
            m_closures.onRestore();
        break;
    case Confirmation::apply:
        if (m_closures.onApplyEdits)
            m_closures.onApplyEdits();
        break;
    case Confirmation::gifApplyAndExport:
        // The first button applies the edits before the export and the second exports without
        // them: index 0 passes true, index 1 false.
        if (m_closures.onExportGifPortion)
            m_closures.onExportGifPortion(m_pendingGifDelivery, index == 0);
        break;
    }
}

void RecordingEditorBottomBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), OrvelColors::windowBackground());
}

// MARK: status chip

EditorStatusChip::EditorStatusChip(QWidget* parent)
    : QWidget(parent)
{
    // A replaceable function, by default the system's own handler for links.
    openURL = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    rebuild();
}

void EditorStatusChip::setInputs(EditorStatusTexts::Inputs inputs)
{
    m_inputs = std::move(inputs);
    rebuild();
}

bool EditorStatusChip::openManagePage()
{
    // True only when the page was really opened. No page, one that mayOpen turns down and an
    // opener that fails all give false, and the refusal is logged.
    if (!m_inputs.manageURL)
        return false;
    if (!EditorStatusTexts::mayOpen(*m_inputs.manageURL)) {
        makeLogger(QStringLiteral("editor"))
            .warning(QStringLiteral("Refused to open a manage page that is not on the service's web host"));
        return false;
    }
    return openURL && openURL(*m_inputs.manageURL);
}

void EditorStatusChip::rebuild()
{
    auto* row = static_cast<QHBoxLayout*>(layout());
    // A layout item does not own its widget, so both are deleted. It happens at once, not on a
    // later event, so rebuild must not run from inside a click on the manage link.
    while (QLayoutItem* item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_shown = EditorStatusTexts::shown(m_inputs);
    // Converted by number, so both Tone enums have to list their values in the same order.
    const auto tone = OrvelStatusChip::Tone(int(m_shown.tone));
    const QFont font = OrvelTypography::editor().caption;
    switch (m_shown.kind) {
    case EditorStatusTexts::Kind::nothing:
        break;
    case EditorStatusTexts::Kind::chip:
        row->addWidget(new OrvelStatusChip(m_shown.label, tone, m_shown.spinning, font, std::nullopt, this));
        if (m_shown.progress) {
            auto* bar = new QProgressBar(this);
            bar->setRange(0, 1000);
            // The bar counts in thousandths: a progress of 0.437 shows as 437 of 1000.
            bar->setValue(int(std::lround(*m_shown.progress * 1000)));
            bar->setTextVisible(false);
            bar->setFixedSize(60, 6);
            row->addWidget(bar);
        }
        break;
    case EditorStatusTexts::Kind::manageLink: {
        auto* link = new QToolButton(this);
        link->setAutoRaise(true);
        link->setCursor(Qt::PointingHandCursor);
        link->setToolTip(QStringLiteral("Open this recording's manage page in Tavimo"));
        link->setAccessibleName(m_shown.label);
        auto* inner = new QHBoxLayout(link);
        inner->setContentsMargins(2, 0, 2, 0);
        inner->setSpacing(6);
        auto* chip = new OrvelStatusChip(m_shown.label, tone, false, font, OrvelColors::interactiveText(), link);
        // The chip and the arrow lie on top of the button; letting the mouse through them makes
        // the whole area click as one link.
        chip->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* arrow = new QLabel(link);
        arrow->setPixmap(OrvelIcons::pixmap(QStringLiteral("arrow.up.right"), 8, OrvelColors::interactiveText(), devicePixelRatioF()));
        arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
        inner->addWidget(chip);
        inner->addWidget(arrow);
        // A tool button computes its own size hint from its text and icon and ignores a layout
        // placed inside it. Without this minimum the chip and the arrow would be cut off.
        link->setMinimumSize(inner->sizeHint());
        connect(link, &QToolButton::clicked, this, [this] { openManagePage(); });
        row->addWidget(link);
        break;
    }
    }
    adjustSize();
}

// MARK: toast

EditorToast::EditorToast(QWidget* parent)
    : QWidget(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(lifetimeMs);
    // The toast does not hide itself when its time is up; it asks the owner through onDismiss.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (onDismiss)
            onDismiss();
    });
    auto* row = new QHBoxLayout(this);
    // The capsule is drawn 8 in from the left and right with 16 of padding inside it. Above the
    // row lie 8 and below it 12, which matches the height in sizeHint.
    row->setContentsMargins(16 + 8, 8, 16 + 8, 8 + 4);
    row->setSpacing(12);
    m_message = new QLabel(this);
    m_message->setFont(calloutMedium());
    row->addWidget(m_message);
    auto* undo = new QToolButton(this);
    undo->setText(QStringLiteral("Undo"));
    undo->setToolTip(QStringLiteral("Undo"));
    undo->setAutoRaise(true);
    undo->setCursor(Qt::PointingHandCursor);
    undo->setFont(OrvelTypography::weighted(OrvelTypography::editor().callout, QFont::DemiBold));
    connect(undo, &QToolButton::clicked, this, [this] {
        if (onUndo)
            onUndo();
    });
    m_undo = undo;
    row->addWidget(undo);
    setAttribute(Qt::WA_TranslucentBackground);
}

void EditorToast::setItem(const Item& item)
{
    // Compared before m_item is overwritten. The same id with a new text updates the toast without
    // giving it more time.
    const bool newID = item.id != m_item.id;
    m_item = item;
    m_message->setText(item.message);
    setAccessibleName(item.message);
    m_undo->setVisible(item.canUndo);
    QPalette pal = m_undo->palette();
    pal.setColor(QPalette::ButtonText, PillColors::addPillLabel());
    m_undo->setPalette(pal);
    QPalette mp = m_message->palette();
    mp.setColor(QPalette::WindowText, OrvelColors::textPrimary());
    m_message->setPalette(mp);
    // A hidden toast is not started here, as showEvent does that when it appears.
    if (newID && isVisible())
        m_timer.start(); // a new toast counts its own 6 s
    adjustSize();
}

QSize EditorToast::sizeHint() const
{
    const QSize inner = layout()->sizeHint();
    // The height is fixed: a capsule of 36 with 8 above and 12 below, 56 in all. The extra room
    // below is for the shadow, and paintEvent draws the capsule from 8 to 44.
    return QSize(inner.width(), 36 + 8 + 12);
}

void EditorToast::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The time counts from when the toast can be seen, and starts over in full each time it is
    // shown.
    m_timer.start();
}

void EditorToast::hideEvent(QHideEvent* event)
{
    // A toast hidden early must not report a dismissal later, when another one may be showing.
    m_timer.stop();
    QWidget::hideEvent(event);
}

void EditorToast::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule(8, 8, width() - 16, 36);
    QPainterPath path;
    path.addRoundedRect(capsule, 18, 18);
    OrvelShadows::paint(p, path, OrvelShadows::orvelFloat());
    // The toast floats over the preview: an opaque window backing keeps its text readable on any
    // picture, with the raised tint of the other cards on top.
    p.fillPath(path, OrvelColors::windowBackground());
    p.fillPath(path, OrvelColors::surfaceRaised());
    p.setPen(QPen(OrvelColors::orvelBorder(), 0.5));
    p.drawPath(path);
}

// MARK: quiet destructive button

QuietDestructiveButton::QuietDestructiveButton(const QString& symbol, OrvelButtonSize size, QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
    , m_size(size)
    , m_active(new WidgetMotion(this, OrvelHighlight::transition()))
{
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::pressed, this, &QuietDestructiveButton::followActive);
    connect(this, &QAbstractButton::released, this, &QuietDestructiveButton::followActive);
}

bool QuietDestructiveButton::isActive() const
{
    // Pointer, keyboard focus and press light the button alike, and a disabled button is never
    // active. followActive has to run after a change to any of them, which is why each handler
    // below ends up calling it.
    return isEnabled() && (m_hovered || hasFocus() || isDown());
}

double QuietDestructiveButton::activeAmount() const
{
    return m_active->value();
}

void QuietDestructiveButton::followActive()
{
    m_active->setTarget(isActive() ? 1 : 0);
}

void QuietDestructiveButton::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    followActive();
}

void QuietDestructiveButton::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    followActive();
}

void QuietDestructiveButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // As with the accent segment, a hover forgotten here returns only with the next enter
        // event.
        if (!isEnabled())
            m_hovered = false;
        followActive();
    }
}

QSize QuietDestructiveButton::sizeHint() const
{
    const int d = int(m_size.height());
    return QSize(d, d);
}

void QuietDestructiveButton::enterEvent(QEnterEvent* event)
{
    m_hovered = isEnabled();
    followActive();
    QAbstractButton::enterEvent(event);
}

void QuietDestructiveButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    followActive();
    QAbstractButton::leaveEvent(event);
}

bool QuietDestructiveButton::hitButton(const QPoint& pos) const
{
    const QPointF c = QRectF(rect()).center();
    const double r = m_size.height() / 2;
    // Only the round disc takes clicks, not the corners of its square: for a height of 28 the
    // radius is 14, while a corner lies almost 20 from the centre.
    return QLineF(c, pos).length() <= r;
}

void QuietDestructiveButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1 : OrvelHighlight::disabledOpacity);
    const double d = m_size.height();
    const QRectF disc(QRectF(rect()).center() - QPointF(d / 2, d / 2), QSizeF(d, d));
    p.setPen(Qt::NoPen);
    // Approached, the disc fills in and the symbol turns red together, eased.
    const double active = activeAmount();
    if (active > 0) {
        const QColor fill = PillColors::deletePillFill();
        // Scales the fill's own alpha instead of replacing it: the dark scheme's 0.24 is 0.12
        // halfway through, and the eased end matches the other delete pill.
        p.setBrush(OrvelColors::withOpacity(fill, fill.alphaF() * active));
        p.drawEllipse(disc);
    }
    // A press adds a second layer over the fill straight away, without waiting for the easing.
    if (isDown()) {
        p.setBrush(OrvelColors::withOpacity(OrvelColors::textPrimary(), OrvelHighlight::pressed));
        p.drawEllipse(disc);
    }
    const double s = m_size.iconSize();
    OrvelIcons::paint(p, m_symbol, QRectF(disc.center() - QPointF(s / 2, s / 2), QSizeF(s, s)),
        mixColor(OrvelColors::textSecondary(), PillColors::deletePillLabel(), active));
}

// MARK: zoom slider

namespace {

// One grey level for each scheme, used for the slider's track, knob and magnifiers.
QColor sliderGrey(double light, double dark)
{
    const double v = isDark() ? dark : light;
    return QColor::fromRgbF(float(v), float(v), float(v), 1);
}

class MagnifierButton : public QAbstractButton {
public:
    MagnifierButton(bool plus, QWidget* parent)
        : QAbstractButton(parent)
        , m_plus(plus)
    {
        setFixedSize(20, 20);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(isEnabled() ? 1 : OrvelHighlight::disabledOpacity);
        const QColor c = sliderGrey(0.42, 0.7);
        p.setPen(QPen(c, 1.5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        const QPointF centre(8.5, 8.5);
        p.drawEllipse(centre, 5, 5);
        // The lens has radius 5 around 8.5, so along the diagonal its edge is near 12.0; the
        // handle starts just outside it. The plus is the minus with an upright line added.
        p.drawLine(QPointF(12.2, 12.2), QPointF(16, 16));
        p.drawLine(QPointF(6, 8.5), QPointF(11, 8.5));
        if (m_plus)
            p.drawLine(QPointF(8.5, 6), QPointF(8.5, 11));
        if (hasFocus()) {
            p.setPen(QPen(OrvelColors::tavimoBlue(), 1.5));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
        }
    }

private:
    bool m_plus;
};

} // namespace

TimelineZoomSlider::TimelineZoomSlider(double maxZoom, double trackWidth, double knobSize, QWidget* parent)
    : QWidget(parent)
    , m_maxZoom(maxZoom)
    , m_trackWidth(trackWidth)
    , m_knobSize(knobSize)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_out = new MagnifierButton(false, this);
    m_out->setToolTip(QStringLiteral("Zoom the timeline out"));
    m_out->setAccessibleName(m_out->toolTip());
    m_track = new QWidget(this);
    m_track->setFixedSize(int(trackWidth), int(knobSize + 4));
    // The track and the knob are plain widgets without a class of their own: eventFilter paints
    // both and handles the track's mouse events. Removing a filter would leave its widget blank.
    m_track->installEventFilter(this);
    m_track->setCursor(Qt::PointingHandCursor);
    // The knob is centred on its value: at either end half of it lies beyond the track, so it is
    // drawn on a layer of its own over the track and the gaps beside it.
    m_knob = new QWidget(this);
    // The knob's layer covers the track, so presses have to pass through it to the track beneath.
    m_knob->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_knob->installEventFilter(this);
    m_in = new MagnifierButton(true, this);
    m_in->setToolTip(QStringLiteral("Zoom the timeline in"));
    m_in->setAccessibleName(m_in->toolTip());
    row->addWidget(m_out);
    row->addWidget(m_track);
    row->addWidget(m_in);
    connect(m_out, &QAbstractButton::clicked, this, [this] { step(-1); });
    connect(m_in, &QAbstractButton::clicked, this, [this] { step(+1); });
    refresh();
}

void TimelineZoomSlider::setMaxZoom(double maxZoom)
{
    m_maxZoom = maxZoom;
    refresh();
}

void TimelineZoomSlider::step(int direction)
{
    // The slider does not store the zoom; it reads and writes it through these two functions. A
    // step needs both, because the next stop depends on the present zoom.
    if (!zoom || !setZoom)
        return;
    setZoom(ZoomSliderScale::nextStep(direction, ZoomSliderScale::zoomSteps(m_maxZoom), zoom()));
    refresh();
}

void TimelineZoomSlider::dragChanged(double x)
{
    // x is measured from the track's left edge. A press and a drag both come through here, so a
    // click on the track jumps straight to that zoom.
    if (setZoom)
        setZoom(ZoomSliderScale::zoomAt(x, m_maxZoom, m_trackWidth));
    refresh();
}

void TimelineZoomSlider::refresh()
{
    // Counts as a zoom of 1 until the owner has set the function. The owner has to call refresh
    // when the zoom changes by any other way than this slider, since nothing here watches it.
    const double z = zoom ? zoom() : 1;
    // The small margins absorb rounding: at 1.0005 the timeline counts as fully zoomed out and the
    // button is disabled. The other end is treated the same way just under the maximum.
    m_out->setEnabled(z > 1.001);
    m_in->setEnabled(z < m_maxZoom - 0.001);
    m_track->update();
    m_knob->update();
}

QRect TimelineZoomSlider::trackRect() const
{
    return m_track->geometry();
}

bool TimelineZoomSlider::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_knob && event->type() == QEvent::Paint) {
        QPainter p(m_knob);
        p.setRenderHint(QPainter::Antialiasing);
        const double x = ZoomSliderScale::knobX(zoom ? zoom() : 1, m_maxZoom, m_trackWidth);
        p.setPen(Qt::NoPen);
        p.setBrush(sliderGrey(0.55, 0.62));
        // The layer starts half a knob left of the track, so that much is added to x: with a knob
        // of 14 and x at 0, the centre lies at 7, right over the track's left end.
        p.drawEllipse(QPointF(m_knobSize / 2 + x, m_knob->height() / 2.0), m_knobSize / 2, m_knobSize / 2);
        return true;
    }
    if (watched != m_track)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize: {
        // Rounded up so that the layer is wide enough for the half of the knob that stands out at
        // either end. It has to follow each move and resize, because the layout places only the
        // track.
        const int half = int(std::ceil(m_knobSize / 2));
        m_knob->setGeometry(m_track->geometry().adjusted(-half, 0, half, 0));
        m_knob->raise();
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        // Moves without the left button change nothing, but they are still taken here and go no
        // further.
        if (e->buttons() & Qt::LeftButton)
            dragChanged(e->position().x());
        return true;
    }
    case QEvent::Paint: {
        QPainter p(m_track);
        p.setRenderHint(QPainter::Antialiasing);
        const double cy = m_track->height() / 2.0;
        QPainterPath track;
        // A bar 4 high through the middle of a track widget that is taller, so the area that takes
        // the mouse is larger than the line it shows.
        track.addRoundedRect(QRectF(0, cy - 2, m_trackWidth, 4), 2, 2);
        p.fillPath(track, sliderGrey(0.88, 0.32));
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace orvel
