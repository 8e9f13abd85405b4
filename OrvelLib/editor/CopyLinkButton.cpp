/*
 * Copies a media page's link to the clipboard and confirms it on the button itself, as a filled
 * capsule or as a compact status line. A click runs copyAndConfirm, which builds the link through
 * shareLink, writes it, and shows the confirmation until a scheduled callback takes it back. Apart
 * from the account address, the setters store their value and call refresh, which derives the
 * enabled state, label, size policy and spinner from the members. sizeHint and paintEvent use the
 * same font, text and measures, so they have to change together.
 */
#include "editor/CopyLinkButton.h"

#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelTokens.h"
#include "design/OrvelTypography.h"
#include "service/ServiceHosts.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>

namespace orvel {

namespace {

// Shared by sizeHint and paintEvent: a measure changed in only one of them would clip the content
// or leave it off its place.
constexpr double capsuleHeight = 34;
constexpr double capsulePadding = 16;
constexpr double capsuleSymbol = 14;
constexpr double capsuleGap = 6;
constexpr double compactGap = 4;
constexpr double compactStatusSymbol = 10;
constexpr double compactLinkSymbol = 9;

const QString copiedText = QStringLiteral("Copied \u2713");

} // namespace

CopyLinkButton::CopyLinkButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, &CopyLinkButton::copyAndConfirm);
    refresh();
}

void CopyLinkButton::setHashedId(std::optional<QString> hashedId)
{
    m_hashedId = std::move(hashedId);
    refresh();
}

// Takes effect at the next click, when the link is built; unlike the other setters it does not
// refresh the button.
void CopyLinkButton::setAccountURL(std::optional<QString> accountURL)
{
    m_accountURL = std::move(accountURL);
}

void CopyLinkButton::setCopyAllowed(bool allowed)
{
    m_allowed = allowed;
    refresh();
}

void CopyLinkButton::setCompact(bool compact)
{
    m_compact = compact;
    refresh();
}

void CopyLinkButton::setFillWidth(bool fillWidth)
{
    m_fillWidth = fillWidth;
    refresh();
}

QString CopyLinkButton::labelText() const
{
    if (m_showCopied)
        return copiedText;
    return m_compact ? QStringLiteral("Ready") : QStringLiteral("Copy link");
}

void CopyLinkButton::refresh()
{
    setEnabled(canCopy());
    setToolTip(m_compact ? QStringLiteral("Copy link") : QString());
    setAccessibleName(labelText());
    // Only the capsule stretches; the compact form keeps its own width even with m_fillWidth set.
    setSizePolicy(m_fillWidth && !m_compact ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The label can change between calls, and sizeHint with it, so the surrounding layout has to
    // ask again.
    updateGeometry();
    update();
    updateSpinner();
}

// Can be called at any time and as often as needed: a timer id of 0 means none is running, so the
// timer is neither started twice nor killed twice. It runs only while the button is visible, which
// is why the show and hide events call this too.
void CopyLinkButton::updateSpinner()
{
    const bool turning = isWaitingForLink() && isVisible();
    if (turning && !m_spinnerTimer)
        m_spinnerTimer = startTimer(80);
    else if (!turning && m_spinnerTimer) {
        killTimer(m_spinnerTimer);
        m_spinnerTimer = 0;
    }
}

void CopyLinkButton::timerEvent(QTimerEvent* event)
{
    // QAbstractButton runs timers of its own, and their events must reach it.
    if (event->timerId() != m_spinnerTimer)
        return QAbstractButton::timerEvent(event);
    m_spinnerStep = (m_spinnerStep + 1) % 12;
    update();
}

void CopyLinkButton::showEvent(QShowEvent* event)
{
    QAbstractButton::showEvent(event);
    updateSpinner();
}

void CopyLinkButton::hideEvent(QHideEvent* event)
{
    QAbstractButton::hideEvent(event);
    updateSpinner();
}

// Gives nothing when there is no id, when the builder refuses the id or address, or when the page
// is not https. The page address is passed on percent-encoded.
std::optional<QString> CopyLinkButton::shareLink(const std::optional<QString>& hashedId,
                                                 const std::optional<QString>& accountURL)
{
    if (!hashedId)
        return std::nullopt;
    // The builder takes only an id of [A-Za-z0-9_-] and an account address on the web-app host or
    // a sibling of it.
    const auto page = ServiceHosts::mediaPageURL(*hashedId, accountURL);
    if (!page || page->scheme() != QLatin1String("https"))
        return std::nullopt;
    return ServiceHosts::commentsTabURL(page->toString(QUrl::FullyEncoded));
}

// Returns false with the clipboard untouched when there is no link or no clipboard, so the caller
// knows not to confirm.
bool CopyLinkButton::copyShareLink(std::optional<QString> hashedId, std::optional<QString> accountURL)
{
    const auto link = shareLink(hashedId, accountURL);
    if (!link)
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    // Setting replaces the whole content. No clear first: on X11 that gives the selection away
    // for a moment, and a clipboard keeper would step in with the previous text.
    clipboard->setText(*link, QClipboard::Clipboard);
    return true;
}

void CopyLinkButton::copyAndConfirm()
{
    // The confirmation appears only after the text was really handed to the clipboard.
    if (!m_allowed || !copyShareLink(m_hashedId, m_accountURL))
        return;
    m_showCopied = true;
    refresh();
    // The button may be destroyed before the delay is over; the guarded pointer is null by then
    // and the callback does nothing.
    QPointer<CopyLinkButton> self(this);
    scheduler->after(confirmationMs / 1000.0, [self] {
        if (!self)
            return;
        self->m_showCopied = false;
        self->refresh();
    });
}

QFont CopyLinkButton::labelFont() const
{
    return m_compact ? OrvelTypography::captionSmall() : OrvelTypography::weighted(OrvelTypography::callout(), QFont::Medium);
}

QSize CopyLinkButton::sizeHint() const
{
    // The label as it reads now: the confirmation is as wide as its own words.
    const QFontMetricsF fm(labelFont());
    const double text = fm.horizontalAdvance(labelText());
    if (m_compact) {
        // With a text 30 wide this gives 10 + 4 + 30 + 4 + 9 = 57, or 44 during the confirmation,
        // when the link symbol is dropped.
        double w = compactStatusSymbol + compactGap + text;
        if (!m_showCopied)
            w += compactGap + compactLinkSymbol;
        return QSize(int(std::ceil(w)), int(std::ceil(std::max(fm.height(), compactStatusSymbol))));
    }
    // A text 60 wide gives 32 + 14 + 6 + 60 = 112.
    return QSize(int(std::ceil(capsulePadding * 2 + capsuleSymbol + capsuleGap + text)), int(capsuleHeight));
}

void CopyLinkButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = labelFont();
    const QFontMetricsF fm(font);
    const QString text = labelText();
    const QRectF r = rect();

    if (m_compact) {
        const QColor foreground = OrvelColors::withOpacity(OrvelColors::interactiveText(), canCopy() ? 1.0 : 0.5);
        double x = 0;
        const double cy = r.center().y();
        OrvelIcons::paint(p, m_showCopied ? QStringLiteral("checkmark") : QStringLiteral("checkmark.circle.fill"),
                          QRectF(x, cy - compactStatusSymbol / 2, compactStatusSymbol, compactStatusSymbol),
                          OrvelColors::success());
        x += compactStatusSymbol + compactGap;
        p.setFont(font);
        p.setPen(foreground);
        const double textWidth = fm.horizontalAdvance(text);
        // One pixel more than measured, so that rounding does not cut the last letter.
        p.drawText(QRectF(x, r.top(), textWidth + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
        x += textWidth + compactGap;
        if (!m_showCopied)
            OrvelIcons::paint(p, QStringLiteral("link"),
                              QRectF(x, cy - compactLinkSymbol / 2, compactLinkSymbol, compactLinkSymbol), foreground);
        return;
    }

    // In a taller widget the capsule keeps its height of 34 and sits in the middle; in a lower one
    // it shrinks to fit.
    const double h = std::min(r.height(), capsuleHeight);
    const QRectF capsule(r.left(), r.center().y() - h / 2, r.width(), h);
    // Unable to copy, the capsule's fill alone fades; the symbol and the words stay white, as on
    // the bottom bar's disabled Share.
    const QColor fill = OrvelColors::withOpacity(OrvelColors::tavimoBlue(), canCopy() ? 1.0 : OrvelHighlight::disabledOpacity);
    QPainterPath path;
    path.addRoundedRect(capsule, h / 2, h / 2);
    p.fillPath(path, fill);

    const QColor white(Qt::white);
    const double textWidth = fm.horizontalAdvance(text);
    const double content = capsuleSymbol + capsuleGap + textWidth;
    // Symbol and text are centred as one block, so a stretched capsule gains equal space on both
    // sides: 200 wide with a text of 60, the block of 80 starts at 60.
    double x = capsule.center().x() - content / 2;
    const QRectF symbol(x, capsule.center().y() - capsuleSymbol / 2, capsuleSymbol, capsuleSymbol);
    if (isWaitingForLink()) {
        // Twelve spokes, the newest the strongest, turning while the link is on its way.
        const double outer = capsuleSymbol / 2, inner = capsuleSymbol * 0.27, thickness = 1.5;
        p.save();
        p.translate(symbol.center());
        for (int i = 0; i < 12; ++i) {
            QColor c = white;
            // Adding 12 keeps the remainder from going negative. At step 3, spoke 3 has alpha 1,
            // spoke 2 has 12/13, and spoke 4, the oldest, has 2/13, so no spoke vanishes entirely.
            c.setAlphaF(float(1.0 - ((m_spinnerStep - i + 12) % 12) / 13.0));
            p.setPen(QPen(c, thickness, Qt::SolidLine, Qt::RoundCap));
            // Saved and restored for each spoke, so that the rotations do not add up.
            p.save();
            p.rotate(i * 30.0);
            // The round cap adds half the thickness, so the line stops that much short and its tip
            // ends on the symbol's edge.
            p.drawLine(QPointF(0, -inner), QPointF(0, -outer + thickness / 2));
            p.restore();
        }
        p.restore();
    } else {
        OrvelIcons::paint(p, m_showCopied ? QStringLiteral("checkmark") : QStringLiteral("link"), symbol, white);
    }
    x += capsuleSymbol + capsuleGap;
    p.setFont(font);
    p.setPen(white);
    p.drawText(QRectF(x, capsule.top(), textWidth + 1, capsule.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
}

} // namespace orvel
