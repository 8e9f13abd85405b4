// The Tavimo page: the connected account, its plan, and inviting the team.

#include "design/OrvelButton.h"
#include "design/OrvelColors.h"
#include "design/OrvelSection.h"
#include "design/OrvelTypography.h"
#include "editor/TavimoConnectProgress.h"
#include "service/InviteTeamManager.h"
#include "service/MailAddressParser.h"
#include "settings/SettingsPages.h"
#include "settings/SettingsRows.h"
#include "settings/SettingsRules.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

namespace orvel {

namespace {

SettingsText* text(const QString& value, const QFont& font, std::function<QColor()> color)
{
    auto* label = new SettingsText(value, font, std::move(color));
    return label;
}

auto primary = [] { return OrvelColors::textPrimary(); };
auto secondary = [] { return OrvelColors::textSecondary(); };

class InitialsCircle : public QWidget {
public:
    InitialsCircle() { setFixedSize(36, 36); }
    void setInitials(const QString& initials)
    {
        m_initials = initials;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(OrvelColors::tavimoBlue());
        p.drawEllipse(QRectF(rect()));
        p.setFont(OrvelTypography::systemFont(14, QFont::DemiBold));
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, m_initials);
    }

private:
    QString m_initials;
};

class Chip : public QLabel {
public:
    Chip(const ParsedToken& token) : m_valid(token.kind == ParsedToken::Kind::valid)
    {
        setTextFormat(Qt::PlainText);
        setText(token.text);
        setFont(OrvelTypography::caption());
        setContentsMargins(8, 4, 8, 4);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, OrvelColors::textPrimary());
        setPalette(p);
        if (!m_valid)
            setToolTip(QStringLiteral("Not a valid email"));
        setAccessibleDescription(m_valid ? QStringLiteral("valid") : QStringLiteral("Not a valid email"));
    }
    bool isValidChip() const { return m_valid; }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            QColor fill = m_valid ? QColor(0, 122, 255) : QColor(255, 59, 48);
            fill.setAlphaF(0.15f);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        }
        QLabel::paintEvent(event);
    }

private:
    bool m_valid;
};

} // namespace

QWidget* makeTavimoPage(const SettingsEnvironment& env)
{
    auto* page = new QWidget;
    auto* column = pageLayout(page);
    SettingsAccount* account = env.account;

    // Account, signed in.
    auto* accountSection = new OrvelSection;
    auto* signedIn = new QWidget;
    auto* inRow = new QHBoxLayout(signedIn);
    inRow->setContentsMargins(0, 0, 0, 0);
    inRow->setSpacing(12);
    auto* initials = new InitialsCircle;
    inRow->addWidget(initials);
    auto* identity = new QVBoxLayout;
    identity->setSpacing(2);
    auto* line1 = text(QString(), OrvelTypography::callout(), primary);
    auto* line2 = text(QString(), OrvelTypography::captionSmall(), secondary);
    auto* loading = new SpinnerView(14);
    identity->addWidget(line1);
    identity->addWidget(line2);
    identity->addWidget(loading);
    inRow->addLayout(identity, 1);
    auto* disconnect = new LinkButton(QStringLiteral("Disconnect"), QString(), OrvelTypography::captionSmall());
    disconnect->setColor([] { return OrvelColors::error(); });
    inRow->addWidget(disconnect);

    // Account, signed out.
    auto* signedOut = new QWidget;
    auto* outColumn = new QVBoxLayout(signedOut);
    outColumn->setContentsMargins(0, 16, 0, 16);
    outColumn->setSpacing(12);
    QWidget* progress = nullptr;
    if (account && account->oauth) {
        progress = new TavimoConnectProgress(false, *account->oauth);
    } else {
        progress = progressLabel(QStringLiteral("Continue in your browser"));
    }
    outColumn->addWidget(progress, 0, Qt::AlignHCenter);
    auto* notConnected = text(QStringLiteral("Not connected to Tavimo"), OrvelTypography::callout(), secondary);
    outColumn->addWidget(notConnected, 0, Qt::AlignHCenter);
    auto* connectButton = new OrvelButton(OrvelButton::Style::tavimoProminent, QStringLiteral("Connect account"));
    outColumn->addWidget(connectButton, 0, Qt::AlignHCenter);
    auto* authError = text(QString(), OrvelTypography::captionSmall(), [] { return OrvelColors::error(); });
    authError->setWrapping(true);
    authError->setAlignment(Qt::AlignHCenter);
    outColumn->addWidget(authError);

    auto* accountBox = new QWidget;
    auto* accountColumn = new QVBoxLayout(accountBox);
    accountColumn->setContentsMargins(0, 0, 0, 0);
    accountColumn->addWidget(signedIn);
    accountColumn->addWidget(signedOut);
    sectionRow(accountSection, false, accountBox);
    column->addWidget(accountSection);

    // Plan.
    auto* planSection = new OrvelSection;
    auto* planDescription = text(QString(), OrvelTypography::caption(), secondary);
    auto* manage = new LinkButton(QStringLiteral("Manage"), QStringLiteral("arrow.up.forward"), OrvelTypography::caption());
    auto* planBox = new QWidget;
    auto* planRow = new QHBoxLayout(planBox);
    planRow->setContentsMargins(0, 0, 0, 0);
    planRow->setSpacing(8);
    planRow->addWidget(text(QStringLiteral("Plan"), OrvelTypography::callout(), primary));
    planRow->addStretch(1);
    planRow->addWidget(planDescription);
    planRow->addWidget(manage);
    sectionRow(planSection, false, planBox);
    column->addWidget(planSection);

    // Invite your team.
    InviteTeamManager* invites = env.invites;
    auto* inviteSection = new OrvelSection;
    auto* inviteBox = new QWidget;
    auto* inviteColumn = new QVBoxLayout(inviteBox);
    inviteColumn->setContentsMargins(0, 0, 0, 0);
    inviteColumn->setSpacing(12);
    auto* entry = new QWidget;
    auto* entryColumn = new QVBoxLayout(entry);
    entryColumn->setContentsMargins(0, 0, 0, 0);
    entryColumn->setSpacing(12);
    auto* entryHeader = new QVBoxLayout;
    entryHeader->setSpacing(2);
    entryHeader->addWidget(text(QStringLiteral("Invite your team"), OrvelTypography::callout(), primary));
    auto* entrySub = text(QStringLiteral("Record and share videos with the people you work with."), OrvelTypography::caption(),
                          secondary);
    entrySub->setWrapping(true);
    entryHeader->addWidget(entrySub);
    entryColumn->addLayout(entryHeader);
    auto* field = new QPlainTextEdit;
    field->setPlaceholderText(QStringLiteral("ada@example.com, grace@example.com\u2026"));
    field->setFont(OrvelTypography::body());
    field->setAccessibleName(QStringLiteral("Email addresses"));
    const int line = QFontMetrics(OrvelTypography::body()).lineSpacing();
    field->setFixedHeight(3 * line + 22);
    field->setTabChangesFocus(true);
    entryColumn->addWidget(field);
    auto* chips = new QWidget;
    chips->setObjectName(QStringLiteral("chips"));
    auto* chipLayout = new FlowLayout(6, chips);
    Q_UNUSED(chipLayout);
    entryColumn->addWidget(chips);
    auto* submitError = text(QString(), OrvelTypography::caption(), [] { return OrvelColors::error(); });
    submitError->setWrapping(true);
    entryColumn->addWidget(submitError);
    auto* send = new OrvelButton(OrvelButton::Style::tavimoProminent, QStringLiteral("Send invites"));
    send->setMinimumWidth(140);
    auto* sendRow = new QHBoxLayout;
    sendRow->addStretch(1);
    sendRow->addWidget(send);
    entryColumn->addLayout(sendRow);
    inviteColumn->addWidget(entry);

    auto* success = new QWidget;
    auto* successColumn = new QVBoxLayout(success);
    successColumn->setContentsMargins(0, 0, 0, 0);
    successColumn->setSpacing(12);
    auto* successTitle = text(QString(), OrvelTypography::callout(), primary);
    auto* successHeader = new QVBoxLayout;
    successHeader->setSpacing(2);
    successHeader->addWidget(successTitle);
    successHeader->addWidget(text(QStringLiteral("Your team can now record and share with you."), OrvelTypography::caption(),
                                  secondary));
    successColumn->addLayout(successHeader);
    auto* inviteMore = new LinkButton(QStringLiteral("Invite more"), QString(), OrvelTypography::caption());
    auto* moreRow = new QHBoxLayout;
    moreRow->addStretch(1);
    moreRow->addWidget(inviteMore);
    successColumn->addLayout(moreRow);
    inviteColumn->addWidget(success);

    auto* manageTeam = new LinkButton(QStringLiteral("Manage teammates on Tavimo"), QStringLiteral("arrow.up.forward"),
                                      OrvelTypography::caption());
    inviteColumn->addWidget(manageTeam);
    sectionRow(inviteSection, false, inviteBox);
    column->addWidget(inviteSection);

    auto loadDetails = [account] {
        if (!account)
            return;
        const AccountSnapshot& s = account->snapshot();
        if (!s.isAuthenticated)
            return;
        if (!s.accountName || !s.contactEmail) {
            // Both requests run at once; what they fill redraws the row.
            QCoro::connect(account->fetchContactInfo(), account, [] {});
            QCoro::connect(account->fetchAccountInfo(), account, [] {});
        }
        if (!s.accountUsage)
            QCoro::connect(account->refreshAccountUsage(), account, [] {});
    };

    auto chipTokens = std::make_shared<QString>();
    auto sync = [=] {
        const AccountSnapshot s = account ? account->snapshot() : AccountSnapshot{};
        signedIn->setVisible(s.isAuthenticated);
        signedOut->setVisible(!s.isAuthenticated);
        const auto letters = SettingsRules::accountInitials(s.contactName, s.contactEmail, s.accountName);
        initials->setVisible(letters.has_value());
        initials->setInitials(letters.value_or(QString()));
        if (s.contactEmail) {
            line1->setText(*s.contactEmail);
            line2->setText(s.accountName.value_or(QString()));
            line2->setVisible(s.accountName.has_value());
        } else {
            line1->setText(s.accountName.value_or(QString()));
            line2->hide();
        }
        line1->setVisible(s.contactEmail || s.accountName);
        loading->setVisible(!s.contactEmail && !s.accountName);
        progress->setVisible(s.isAuthenticating);
        notConnected->setVisible(!s.isAuthenticating);
        connectButton->setVisible(!s.isAuthenticating);
        authError->setText(s.authError.value_or(QString()));
        authError->setVisible(s.authError.has_value());

        planSection->setVisible(s.isAuthenticated && s.accountUsage);
        if (s.accountUsage) {
            planDescription->setText(SettingsRules::planDescription(s.accountUsage->plan.name));
            manage->setVisible(s.accountUsage->plan.isStandard && s.plansURL);
        }
        inviteSection->setVisible(s.isAuthenticated && s.accountUsage && s.accountUsage->canInviteTeammates && invites);
        if (!invites)
            return;
        entry->setVisible(!invites->succeeded());
        success->setVisible(invites->succeeded());
        successTitle->setText(SettingsRules::inviteSuccessTitle(int(invites->processedCount())));
        if (field->toPlainText() != invites->emails()) {
            const QSignalBlocker block(field);
            field->setPlainText(invites->emails());
        }
        const auto err = invites->submissionError();
        submitError->setText(err.value_or(QString()));
        submitError->setVisible(err.has_value());
        send->setEnabled(invites->canSubmit());
        if (*chipTokens != invites->emails()) {
            *chipTokens = invites->emails();
            for (QWidget* old : chips->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                delete old;
            const auto tokens = MailAddressParser::parse(invites->emails());
            for (const ParsedToken& token : tokens)
                chips->layout()->addWidget(new Chip(token));
            chips->setVisible(!tokens.empty());
            chips->updateGeometry();
        }
    };
    QObject::connect(connectButton, &QAbstractButton::clicked, page, [account, env] {
        if (!account)
            return;
        QCoro::connect(account->signIn(), account, [env](bool ok) {
            if (ok && env.activateApplication)
                env.activateApplication();
        });
    });
    QObject::connect(disconnect, &QAbstractButton::clicked, page, [account] {
        if (account)
            account->signOut();
    });
    QObject::connect(manage, &QAbstractButton::clicked, page, [account, env] {
        // Only a web address opens: the link comes from the service.
        if (account && account->snapshot().plansURL && SettingsRules::isOpenableServiceURL(*account->snapshot().plansURL)
            && env.openURL)
            env.openURL(QUrl(*account->snapshot().plansURL));
    });
    QObject::connect(manageTeam, &QAbstractButton::clicked, page, [account, env] {
        const QString url = SettingsRules::manageTeammatesURL(account ? account->snapshot().accountURL : std::nullopt,
                                                              env.webApplicationHost ? env.webApplicationHost() : QString());
        if (!SettingsRules::isOpenableServiceURL(url) || !env.openURL)
            return;
        env.openURL(QUrl(url));
        if (env.trackManageTeamOpened)
            env.trackManageTeamOpened();
    });
    if (invites) {
        QObject::connect(field, &QPlainTextEdit::textChanged, page, [invites, field] { invites->setEmails(field->toPlainText()); });
        QObject::connect(send, &QAbstractButton::clicked, page, [invites] { invites->submit(); });
        QObject::connect(inviteMore, &QAbstractButton::clicked, page, [invites] { invites->reset(); });
        QObject::connect(invites, &InviteTeamManager::changed, page, sync);
    }
    if (account) {
        QObject::connect(account, &SettingsAccount::changed, page, sync);
        // Details and usage load whenever the signed-in form shows and misses them.
        QObject::connect(account, &SettingsAccount::changed, page, [account, loadDetails, wasIn = std::make_shared<bool>(false)] {
            const bool in = account->snapshot().isAuthenticated;
            if (in && !*wasIn)
                loadDetails();
            *wasIn = in;
        });
    }
    class ShowLoad : public QObject {
    public:
        ShowLoad(std::function<void()> load, QObject* parent) : QObject(parent), m_load(std::move(load)) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Show)
                m_load();
            return false;
        }

    private:
        std::function<void()> m_load;
    };
    page->installEventFilter(new ShowLoad(loadDetails, page));
    sync();
    return page;
}

} // namespace orvel
