/*
 * Shows how far a browser sign-in has come, in one row or in a centred column. Both texts and the
 * set of buttons are derived from the manager's pending browser step, and rebuild makes the
 * widgets again whenever that step changes. The buttons act on the manager directly, so what they
 * do returns here as a change of its state.
 */
#include "editor/TavimoConnectProgress.h"

#include "auth/OAuthManager.h"
#include "design/OrvelButton.h"
#include "design/OrvelColors.h"
#include "design/OrvelStatusChip.h"
#include "design/OrvelTypography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace orvel {

// The compact flag is fixed for the widget's life; the first rebuild is called by hand, since the
// signal reports later changes only.
TavimoConnectProgress::TavimoConnectProgress(bool compact, OAuthManager& oauth, QWidget* parent)
    : QWidget(parent)
    , m_compact(compact)
    , m_oauth(oauth)
{
    connect(&m_oauth, &OAuthManager::pendingBrowserStepChanged, this, &TavimoConnectProgress::rebuild);
    rebuild();
}

QString TavimoConnectProgress::title() const
{
    return m_oauth.pendingBrowserStep() ? QStringLiteral("Continue in your browser")
                                        : QStringLiteral("Finishing sign-in\u2026");
}

// The step is optional, so it is tested before isSignup is read. A new account gets the text about
// verifying the email, an existing one the text about choosing the account.
QString TavimoConnectProgress::hint() const
{
    const auto& step = m_oauth.pendingBrowserStep();
    if (!step)
        return {};
    return step->isSignup ? QStringLiteral("Create your account and verify your email, then click Authorize.")
                          : QStringLiteral("Choose the Tavimo account to connect, then click Authorize.");
}

void TavimoConnectProgress::rebuild()
{
    // The old children and layout go first, because a widget takes a new layout only when it has
    // none.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    delete layout();
    const bool pending = m_oauth.pendingBrowserStep().has_value();
    // Has no parent yet; each of the two forms below adds it to its own layout, which then owns
    // it.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    // Without a pending step there is no page to return to, so Cancel stands alone.
    if (pending) {
        auto* reopen = new OrvelButton(OrvelButton::Style::tavimoBordered,
                                       m_compact ? QStringLiteral("Reopen") : QStringLiteral("Reopen browser"), this);
        connect(reopen, &QAbstractButton::clicked, this, [this] { m_oauth.openInBrowser(); });
        actions->addWidget(reopen);
    }
    auto* cancel = new OrvelButton(OrvelButton::Style::tavimoBordered, QStringLiteral("Cancel"), this);
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        m_oauth.cancel();
        m_oauth.setIsAuthenticating(false);
    });
    actions->addWidget(cancel);

    if (m_compact) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* chip = new OrvelStatusChip(title(), OrvelStatusChip::Tone::info, true, OrvelTypography::caption(),
                                         std::nullopt, this);
        // One row has no room for the hint, so the compact form offers it as a tooltip, while the
        // column prints it under the title.
        chip->setToolTip(hint());
        row->addWidget(chip);
        row->addLayout(actions);
        row->addStretch();
        return;
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    auto* spinner = new QProgressBar(this);
    // Equal minimum and maximum put the bar in its busy state: it moves without claiming a
    // percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 6);
    top->addStretch();
    top->addWidget(spinner);
    auto* titleLabel = new QLabel(title(), this);
    titleLabel->setFont(OrvelTypography::callout());
    top->addWidget(titleLabel);
    top->addStretch();
    column->addLayout(top);
    // Same condition as in hint(), so a label is made just when there is a text for it.
    if (pending) {
        auto* hintLabel = new QLabel(hint(), this);
        hintLabel->setFont(OrvelTypography::caption());
        hintLabel->setWordWrap(true);
        hintLabel->setAlignment(Qt::AlignCenter);
        hintLabel->setStyleSheet(QStringLiteral("color: %1;").arg(OrvelColors::textSecondary().name()));
        column->addWidget(hintLabel);
    }
    // A stretch on both sides centres the buttons. The first is inserted at index 0 because the
    // buttons are already in the row.
    actions->insertStretch(0);
    actions->addStretch();
    column->addLayout(actions);
}

} // namespace orvel
