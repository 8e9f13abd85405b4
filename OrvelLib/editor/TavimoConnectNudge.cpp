/*
 * Shows the connect prompt and swaps its contents as the sign-in moves on. Rather than updating
 * single widgets, rebuild throws away the children and the layout and makes them anew from the
 * state of the two managers, so no widget has to be kept in step. It runs at construction, when
 * the authenticating flag or the error changes, and when the row height changes. A press on the
 * button only starts the sign-in; what the user sees next comes back through those signals.
 */
#include "editor/TavimoConnectNudge.h"

#include "auth/OAuthManager.h"
#include "auth/TavimoAuthManager.h"
#include "design/OrvelButton.h"
#include "design/OrvelColors.h"
#include "design/OrvelLabel.h"
#include "design/OrvelTypography.h"
#include "design/SymbolView.h"
#include "editor/TavimoConnectProgress.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

namespace orvel {

TavimoConnectNudge::TavimoConnectNudge(Style style, TavimoAuthManager& session, OAuthManager& oauth, QWidget* parent)
    : QWidget(parent)
    , m_style(style)
    , m_session(session)
    , m_oauth(oauth)
{
    connect(&m_oauth, &OAuthManager::isAuthenticatingChanged, this, &TavimoConnectNudge::rebuild);
    connect(&m_session, &TavimoAuthManager::authErrorChanged, this, &TavimoConnectNudge::rebuild);
    rebuild();
}

// The callback captures nothing and is bound to the session, not to this widget, so the prompt may
// be destroyed while the sign-in is still running.
void TavimoConnectNudge::connectAccount()
{
    // The views follow the session while the sign-in runs; its failures land in authError, which
    // every prompt shows until the next sign-in starts.
    QCoro::connect(m_session.signIn(), &m_session, [](bool) {});
}

void TavimoConnectNudge::rebuild()
{
    // Direct children only: they delete their own children, and a recursive search would delete
    // those twice. The layout has to go as well, since a widget that still has one does not accept
    // another.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    delete layout();
    const bool banner = m_style == Style::banner;
    auto* column = new QVBoxLayout(this);
    column->setSpacing(4);
    column->setContentsMargins(banner ? 12 : 0, banner ? 8 : 0, banner ? 12 : 0, banner ? 8 : 0);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    // As tall as the buttons beside it: the row then stands on their centre line, with the error
    // hanging below it.
    if (m_rowHeight > 0)
        row->addStrut(m_rowHeight);
    auto cloud = [this](double side) {
        return new SymbolView(QStringLiteral("icloud.and.arrow.up"), side, [] { return OrvelColors::interactiveText(); }, this);
    };
    // The banner keeps its cloud during the sign-in; the inline form gives that room to the
    // progress.
    if (banner || !m_oauth.isAuthenticating())
        row->addWidget(cloud(banner ? 15 : 13));
    if (m_oauth.isAuthenticating()) {
        // Stretch 1 lets the progress take the rest of the row.
        row->addWidget(new TavimoConnectProgress(true, m_oauth, this), 1);
    } else {
        auto* text = new QLabel(banner ? QStringLiteral("Connect to Tavimo to share your recordings")
                                       : QStringLiteral("Connect to Tavimo to share"),
                                this);
        text->setFont(banner ? OrvelTypography::callout() : OrvelTypography::caption());
        text->setStyleSheet(QStringLiteral("color: %1;").arg(banner ? OrvelColors::textPrimary().name()
                                                                    : OrvelColors::textSecondary().name()));
        row->addWidget(text);
        // The place of the stretch sets the alignment: before the button it pushes the button to
        // the banner's right edge, after it (below) it keeps the inline symbol, text and button
        // together on the left.
        if (banner)
            row->addStretch();
        auto* button = new OrvelButton(banner ? OrvelButton::Style::tavimoProminent : OrvelButton::Style::tavimoBordered,
                                       QStringLiteral("Connect"), this);
        button->setObjectName(QStringLiteral("connectButton"));
        button->setLabelFont(OrvelTypography::weighted(OrvelTypography::caption(), QFont::DemiBold));
        connect(button, &QAbstractButton::clicked, this, &TavimoConnectNudge::connectAccount);
        row->addWidget(button);
        if (!banner)
            row->addStretch();
    }
    column->addLayout(row);
    const auto& error = m_session.authError();
    // Kept for showsError, which thus answers for what was last built.
    m_errorShown = error.has_value();
    if (m_errorShown) {
        auto* line = new OrvelLabel(*error, OrvelTypography::captionSmall(), [] { return OrvelColors::error(); }, this);
        line->setObjectName(QStringLiteral("connectError"));
        line->setAccessibleName(*error);
        // Whole, wrapped at the width the nudge is given: the error says what to do about it.
        line->setWordWrap(true);
        column->addWidget(line);
    }
}

void TavimoConnectNudge::setRowHeight(int height)
{
    // An unchanged height returns early, so a caller may pass it on every layout pass without the
    // children being destroyed and rebuilt.
    if (m_rowHeight == height)
        return;
    m_rowHeight = height;
    rebuild();
}

void TavimoConnectNudge::paintEvent(QPaintEvent*)
{
    // The inline style has no box and leaves its background to whatever is behind it.
    if (m_style != Style::banner)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = OrvelColors::tavimoBlue();
    fill.setAlphaF(0.1);
    QColor border = OrvelColors::tavimoBlue();
    border.setAlphaF(0.2);
    QPainterPath box;
    // The half-pixel inset puts the centre of the 1-wide border on pixel centres, so the line
    // stays sharp and is not cut at the widget's edge.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(box, fill);
    p.setPen(QPen(border, 1));
    p.drawPath(box);
}

} // namespace orvel
