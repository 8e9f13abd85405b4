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
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <algorithm>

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
        // The pen was switched off to draw the circle without an outline; drawText needs one
        // again, or the initials would not appear.
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, m_initials);
    }

private:
    QString m_initials;
};

// One address from the invite field as a pill, blue when the parser found it valid and red when
// not. Validity is fixed at construction, so changed input needs new chips, which showInvites
// creates.
class Chip : public QLabel {
public:
    Chip(const ParsedToken& token) : m_valid(token.kind == ParsedToken::Kind::valid)
    {
        // The text is what the user typed. By default QLabel guesses the format, and a token that
        // looks like HTML would be rendered as rich text instead of being shown as typed.
        setTextFormat(Qt::PlainText);
        setText(token.text);
        setFont(OrvelTypography::caption());
        setContentsMargins(8, 4, 8, 4);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, OrvelColors::textPrimary());
        setPalette(p);
        if (!m_valid)
            setToolTip(QStringLiteral("Not a valid email"));
        // A screen reader cannot convey the tint, so the state is also given in words.
        setAccessibleDescription(m_valid ? QStringLiteral("valid") : QStringLiteral("Not a valid email"));
    }
    bool isValidChip() const { return m_valid; }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            // This painter has to end before QLabel paints, because a widget takes only one active
            // painter at a time; the inner block ends it. The fill comes first so that the text
            // lies on top.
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

// The account section: a signed-in row and a signed-out form; one of them shows.
struct AccountViews {
    QWidget* signedIn = nullptr;
    InitialsCircle* initials = nullptr;
    SettingsText* line1 = nullptr;
    SettingsText* line2 = nullptr;
    SpinnerView* loading = nullptr;
    LinkButton* disconnect = nullptr;
    QWidget* signedOut = nullptr;
    // Either the connect progress or a plain label, depending on what buildSignedOut was given;
    // showAccount only shows or hides it, so a plain QWidget pointer is enough.
    QWidget* progress = nullptr;
    SettingsText* notConnected = nullptr;
    OrvelButton* connectButton = nullptr;
    SettingsText* authError = nullptr;
};

// Like the other view structs, a set of pointers that owns nothing: the widgets belong to the page
// through its layouts. That makes it cheap to copy into the sync closure.
struct PlanViews {
    OrvelSection* section = nullptr;
    SettingsText* description = nullptr;
    LinkButton* manage = nullptr;
};

// The address field: plain text 10 in from a thin rounded outline, three lines high and growing
// with what is typed up to five, then scrolling.
class InviteFieldBox : public QWidget {
public:
    // Used for the layout's margins and again in fit() for the height; the two must agree, or the
    // last line would be cut off or leave a gap.
    static constexpr int inset = 10;
    static constexpr int fewestLines = 3;
    static constexpr int mostLines = 5;

    InviteFieldBox()
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(inset, inset, inset, inset);
        layout->setSpacing(0);
        m_editor = new QPlainTextEdit(this);
        m_editor->setObjectName(QStringLiteral("inviteField"));
        m_editor->setFrameShape(QFrame::NoFrame);
        m_editor->setFont(OrvelTypography::body());
        // Qt gives a document a margin of its own. Without it the text starts exactly at the
        // inset, and fit() can work out the height from the lines alone.
        m_editor->document()->setDocumentMargin(0);
        // Tab moves on to the next control instead of typing a tab character, so the keyboard can
        // leave the field.
        m_editor->setTabChangesFocus(true);
        m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_editor->viewport()->setAutoFillBackground(false);
        m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
        layout->addWidget(m_editor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Listens to the document and not to the editor, so the height still follows when
        // showInvites replaces the text with the editor's signals blocked.
        connect(m_editor->document(), &QTextDocument::contentsChanged, this, [this] { fit(); });
        fit();
    }
    QPlainTextEdit* editor() const { return m_editor; }
    // The lines the text takes at the field's width.
    int lineCount() const
    {
        // Adds up the wrapped lines of each block: a first block that wraps onto two lines and a
        // second of one line give 3.
        int lines = 0;
        QAbstractTextDocumentLayout* layout = m_editor->document()->documentLayout();
        for (QTextBlock b = m_editor->document()->begin(); b.isValid(); b = b.next()) {
            layout->blockBoundingRect(b);  // lays the block out at the current width
            // A block without a laid-out line counts as one, so the result does not drop to 0 for
            // an empty field.
            lines += b.layout() && b.layout()->lineCount() > 0 ? b.layout()->lineCount() : 1;
        }
        return lines;
    }
    // One line of text still shows 3, four show 4 and nine show 5, with the scroll bar reaching
    // the rest.
    int shownLines() const { return std::clamp(lineCount(), fewestLines, mostLines); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // The width decides the wrapping, which the layout of the document does a turn later.
        QMetaObject::invokeMethod(this, [this] { fit(); }, Qt::QueuedConnection);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(OrvelColors::withOpacity(OrvelColors::textSecondary(), 0.3), 1));
        // No fill, so only the outline is drawn. It is 1 wide and centred on its path, and moving
        // the path in by half a pixel keeps the whole stroke inside the widget.
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }

private:
    void fit()
    {
        const int line = QFontMetrics(m_editor->font()).lineSpacing();
        // With a line spacing of 17, three lines give 3 * 17 + 2 * 10 = 71 and five give 105.
        const int height = shownLines() * line + 2 * inset;
        // A resize queues fit() and fit() resizes, so acting only on a difference is what ends the
        // cycle. The minimum is compared too, because the widget may happen to have the right
        // height without yet being fixed to it.
        if (height != this->height() || minimumHeight() != height)
            setFixedHeight(height);
    }
    QPlainTextEdit* m_editor;
};

// The invite section: the entry form, or what a sent invitation reached.
struct InviteViews {
    OrvelSection* section = nullptr;
    QWidget* entry = nullptr;
    QPlainTextEdit* field = nullptr;
    QWidget* chips = nullptr;
    SettingsText* submitError = nullptr;
    OrvelButton* send = nullptr;
    QWidget* success = nullptr;
    SettingsText* successTitle = nullptr;
    LinkButton* inviteMore = nullptr;
    LinkButton* manageTeam = nullptr;
};

// Creates the row and records in v the widgets that change later. The texts start out empty;
// showAccount fills them.
QWidget* buildSignedIn(AccountViews& v)
{
    auto* signedIn = new QWidget;
    auto* inRow = new QHBoxLayout(signedIn);
    inRow->setContentsMargins(0, 0, 0, 0);
    inRow->setSpacing(12);
    v.initials = new InitialsCircle;
    inRow->addWidget(v.initials);
    auto* identity = new QVBoxLayout;
    identity->setSpacing(2);
    v.line1 = text(QString(), OrvelTypography::callout(), primary);
    v.line2 = text(QString(), OrvelTypography::captionSmall(), secondary);
    v.loading = new SpinnerView(14);
    identity->addWidget(v.line1);
    identity->addWidget(v.line2);
    identity->addWidget(v.loading);
    inRow->addLayout(identity, 1);
    v.disconnect = new LinkButton(QStringLiteral("Disconnect"), QString(), OrvelTypography::captionSmall());
    v.disconnect->setColor([] { return OrvelColors::error(); });
    // Undoes the cursor that the link button sets for itself.
    v.disconnect->unsetCursor();  // an action, not a link: the standard pointer
    inRow->addWidget(v.disconnect);
    return signedIn;
}

// The account may be null. The form is built all the same, and its button then does nothing when
// clicked.
QWidget* buildSignedOut(AccountViews& v, SettingsAccount* account)
{
    auto* signedOut = new QWidget;
    auto* outColumn = new QVBoxLayout(signedOut);
    outColumn->setContentsMargins(0, 16, 0, 16);
    outColumn->setSpacing(12);
    // The connect progress needs the account's oauth object. Without one a label takes its place,
    // so that showAccount has a widget to show in either case.
    if (account && account->oauth) {
        v.progress = new TavimoConnectProgress(false, *account->oauth);
    } else {
        v.progress = progressLabel(QStringLiteral("Continue in your browser"));
    }
    outColumn->addWidget(v.progress, 0, Qt::AlignHCenter);
    v.notConnected = text(QStringLiteral("Not connected to Tavimo"), OrvelTypography::callout(), secondary);
    outColumn->addWidget(v.notConnected, 0, Qt::AlignHCenter);
    v.connectButton = new OrvelButton(OrvelButton::Style::tavimoProminent, QStringLiteral("Connect account"));
    outColumn->addWidget(v.connectButton, 0, Qt::AlignHCenter);
    v.authError = text(QString(), OrvelTypography::captionSmall(), [] { return OrvelColors::error(); });
    v.authError->setWrapping(true);
    v.authError->setAlignment(Qt::AlignHCenter);
    outColumn->addWidget(v.authError);
    return signedOut;
}

// Both forms go into the same column. A box layout gives no room to a hidden widget, so the
// section shrinks to the one that showAccount leaves visible.
AccountViews addAccountSection(QVBoxLayout* column, SettingsAccount* account)
{
    AccountViews v;
    auto* accountSection = new OrvelSection;
    v.signedIn = buildSignedIn(v);
    v.signedOut = buildSignedOut(v, account);
    auto* accountBox = new QWidget;
    auto* accountColumn = new QVBoxLayout(accountBox);
    accountColumn->setContentsMargins(0, 0, 0, 0);
    accountColumn->addWidget(v.signedIn);
    accountColumn->addWidget(v.signedOut);
    sectionRow(accountSection, false, accountBox);
    column->addWidget(accountSection);
    return v;
}

// The description stays empty until showPlan has the account's usage to fill it from.
PlanViews addPlanSection(QVBoxLayout* column)
{
    PlanViews v;
    v.section = new OrvelSection;
    v.description = text(QString(), OrvelTypography::caption(), secondary);
    v.manage = new LinkButton(QStringLiteral("Manage"), QStringLiteral("arrow.up.forward"), OrvelTypography::caption());
    auto* planBox = new QWidget;
    auto* planRow = new QHBoxLayout(planBox);
    planRow->setContentsMargins(0, 0, 0, 0);
    planRow->setSpacing(8);
    planRow->addWidget(text(QStringLiteral("Plan"), OrvelTypography::callout(), primary));
    planRow->addStretch(1);
    planRow->addWidget(v.description);
    planRow->addWidget(v.manage);
    sectionRow(v.section, false, planBox);
    column->addWidget(v.section);
    return v;
}

QWidget* buildInviteEntry(InviteViews& v)
{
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
    // The box looks after its own height; the rest of the page deals only with the editor inside
    // it.
    auto* fieldBox = new InviteFieldBox;
    v.field = fieldBox->editor();
    v.field->setPlaceholderText(QStringLiteral("ada@example.com, grace@example.com\u2026"));
    v.field->setAccessibleName(QStringLiteral("Email addresses"));
    // The field and its chips sit closer together than the form's other parts.
    auto* addressBlock = new QVBoxLayout;
    addressBlock->setSpacing(8);
    addressBlock->addWidget(fieldBox);
    v.chips = new QWidget;
    v.chips->setObjectName(QStringLiteral("chips"));
    // Not kept in a variable: showInvites reaches it again through the layout of v.chips.
    new FlowLayout(6, v.chips);
    addressBlock->addWidget(v.chips);
    entryColumn->addLayout(addressBlock);
    v.submitError = text(QString(), OrvelTypography::caption(), [] { return OrvelColors::error(); });
    v.submitError->setWrapping(true);
    entryColumn->addWidget(v.submitError);
    v.send = new OrvelButton(OrvelButton::Style::tavimoProminent, QStringLiteral("Send invites"));
    v.send->setMinimumLabelWidth(140);
    auto* sendRow = new QHBoxLayout;
    sendRow->addStretch(1);
    sendRow->addWidget(v.send);
    entryColumn->addLayout(sendRow);
    return entry;
}

// The title is left empty because it depends on the number of invitations, which showInvites reads
// from the manager.
QWidget* buildInviteSuccess(InviteViews& v)
{
    auto* success = new QWidget;
    auto* successColumn = new QVBoxLayout(success);
    successColumn->setContentsMargins(0, 0, 0, 0);
    successColumn->setSpacing(12);
    v.successTitle = text(QString(), OrvelTypography::callout(), primary);
    auto* successHeader = new QVBoxLayout;
    successHeader->setSpacing(2);
    successHeader->addWidget(v.successTitle);
    successHeader->addWidget(text(QStringLiteral("Your team can now record and share with you."), OrvelTypography::caption(),
                                  secondary));
    successColumn->addLayout(successHeader);
    v.inviteMore = new LinkButton(QStringLiteral("Invite more"), QString(), OrvelTypography::caption());
    auto* moreRow = new QHBoxLayout;
    moreRow->addStretch(1);
    moreRow->addWidget(v.inviteMore);
    successColumn->addLayout(moreRow);
    return success;
}

InviteViews addInviteSection(QVBoxLayout* column)
{
    InviteViews v;
    v.section = new OrvelSection;
    auto* inviteBox = new QWidget;
    auto* inviteColumn = new QVBoxLayout(inviteBox);
    inviteColumn->setContentsMargins(0, 0, 0, 0);
    inviteColumn->setSpacing(12);
    v.entry = buildInviteEntry(v);
    inviteColumn->addWidget(v.entry);
    v.success = buildInviteSuccess(v);
    inviteColumn->addWidget(v.success);
    // Placed beside the two forms and not in either, so the link stays when the entry form gives
    // way to the success view.
    v.manageTeam = new LinkButton(QStringLiteral("Manage teammates on Tavimo"), QStringLiteral("arrow.up.forward"),
                                  OrvelTypography::caption());
    inviteColumn->addWidget(v.manageTeam);
    sectionRow(v.section, false, inviteBox);
    column->addWidget(v.section);
    return v;
}

// Sets each widget from the snapshot alone, without regard to what was shown before, so it can run
// after any change. The form that is hidden is updated too and is current when it appears.
void showAccount(const AccountViews& v, const AccountSnapshot& s)
{
    v.signedIn->setVisible(s.isAuthenticated);
    v.signedOut->setVisible(!s.isAuthenticated);
    // The circle is hidden when the rules find no initials, so that no empty disc is drawn.
    const auto letters = SettingsRules::accountInitials(s.contactName, s.contactEmail, s.accountName);
    v.initials->setVisible(letters.has_value());
    v.initials->setInitials(letters.value_or(QString()));
    // The email leads when it is known, with the account name below it. With a name only, the name
    // moves up to the first line and the second one goes away.
    if (s.contactEmail) {
        v.line1->setText(*s.contactEmail);
        v.line2->setText(s.accountName.value_or(QString()));
        v.line2->setVisible(s.accountName.has_value());
    } else {
        v.line1->setText(s.accountName.value_or(QString()));
        v.line2->hide();
    }
    v.line1->setVisible(s.contactEmail || s.accountName);
    // Signed in with neither a name nor an email, the row would be blank; the spinner fills it
    // until one of the two arrives.
    v.loading->setVisible(!s.contactEmail && !s.accountName);
    // While signing in, the progress takes the place of both the text and the button, so a second
    // sign-in cannot be started from here.
    v.progress->setVisible(s.isAuthenticating);
    v.notConnected->setVisible(!s.isAuthenticating);
    v.connectButton->setVisible(!s.isAuthenticating);
    v.authError->setText(s.authError.value_or(QString()));
    v.authError->setVisible(s.authError.has_value());
}

// The usage is optional and is checked before it is read. Without it the section is hidden, and
// the old description left in the label is not seen.
void showPlan(const PlanViews& v, const AccountSnapshot& s)
{
    v.section->setVisible(s.isAuthenticated && s.accountUsage);
    if (s.accountUsage) {
        v.description->setText(SettingsRules::planDescription(s.accountUsage->plan.name));
        v.manage->setVisible(s.accountUsage->plan.isStandard);
    }
}

// chipTokens: the addresses the chips show, so that they are rebuilt only when those change.
void showInvites(const InviteViews& v, const AccountSnapshot& s, InviteTeamManager* invites, QString& chipTokens)
{
    // The usage is tested before canInviteTeammates is read from it. A missing manager hides the
    // section as well, and the function then stops, because the rest reads from the manager.
    v.section->setVisible(s.isAuthenticated && s.accountUsage && s.accountUsage->canInviteTeammates && invites);
    if (!invites)
        return;
    v.entry->setVisible(!invites->succeeded());
    v.success->setVisible(invites->succeeded());
    v.successTitle->setText(SettingsRules::inviteSuccessTitle(int(invites->processedCount())));
    // setPlainText moves the cursor to the start and clears the undo history, so writing back
    // equal text would disturb someone who is typing. Only text that differs from the field's is
    // written.
    if (v.field->toPlainText() != invites->emails()) {
        // Keeps textChanged from handing the text straight back to the manager through setEmails
        // while the manager's own state is being shown.
        const QSignalBlocker block(v.field);
        v.field->setPlainText(invites->emails());
    }
    const auto err = invites->submissionError();
    v.submitError->setText(err.value_or(QString()));
    v.submitError->setVisible(err.has_value());
    v.send->setEnabled(invites->canSubmit());
    if (chipTokens != invites->emails()) {
        chipTokens = invites->emails();
        // Deleted at once and not with deleteLater, so the old chips have left the layout before
        // the new ones are added. The loop runs over a list already collected, which the deletions
        // do not alter.
        for (QWidget* old : v.chips->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            delete old;
        const auto tokens = MailAddressParser::parse(invites->emails());
        for (const ParsedToken& token : tokens)
            v.chips->layout()->addWidget(new Chip(token));
        v.chips->setVisible(!tokens.empty());
        // The number of chips decides how many rows the flow takes, so the layout around it is
        // told to ask for the size again.
        v.chips->updateGeometry();
    }
}

// Sends the user's input to the account, the invite manager and the environment; what they change
// comes back through sync. The environment is copied into the closures, but the account and the
// manager are kept as plain pointers and must stay valid while the page can be clicked.
void connectLinks(QWidget* page, const AccountViews& a, const PlanViews& plan, const InviteViews& inv,
                  const SettingsEnvironment& env)
{
    SettingsAccount* account = env.account;
    QObject::connect(a.connectButton, &QAbstractButton::clicked, page, [account, env] {
        if (!account)
            return;
        // The account is the context here and not the page, so the application still comes forward
        // when the page was closed during the sign-in. A failure needs nothing here: showAccount
        // displays the snapshot's authError.
        QCoro::connect(account->signIn(), account, [env](bool ok) {
            if (ok && env.activateApplication)
                env.activateApplication();
        });
    });
    QObject::connect(a.disconnect, &QAbstractButton::clicked, page, [account] {
        if (account)
            account->signOut();
    });
    QObject::connect(plan.manage, &QAbstractButton::clicked, page, [account, env] {
        // Only a web address opens: the link comes from the service.
        if (account && account->snapshot().plansURL && SettingsRules::isOpenableServiceURL(*account->snapshot().plansURL)
            && env.openURL)
            env.openURL(QUrl(*account->snapshot().plansURL));
    });
    QObject::connect(inv.manageTeam, &QAbstractButton::clicked, page, [account, env] {
        // With no account or host, the rule gets an empty value in its place, and the check that
        // follows decides whether the result can be opened.
        const QString url = SettingsRules::manageTeammatesURL(account ? account->snapshot().accountURL : std::nullopt,
                                                              env.webApplicationHost ? env.webApplicationHost() : QString());
        if (!SettingsRules::isOpenableServiceURL(url) || !env.openURL)
            return;
        env.openURL(QUrl(url));
        // Comes after the early return, so a click that opened nothing is not tracked.
        if (env.trackManageTeamOpened)
            env.trackManageTeamOpened();
    });
    // Without a manager the form stays unconnected, which does no harm because showInvites keeps
    // the section hidden then.
    if (InviteTeamManager* invites = env.invites) {
        // The manager holds the text that counts: edits go to it here, and showInvites writes its
        // version back when the two differ.
        QObject::connect(inv.field, &QPlainTextEdit::textChanged, page,
                         [invites, field = inv.field] { invites->setEmails(field->toPlainText()); });
        QObject::connect(inv.send, &QAbstractButton::clicked, page, [invites] { invites->submit(); });
        QObject::connect(inv.inviteMore, &QAbstractButton::clicked, page, [invites] { invites->reset(); });
    }
}

// Fills in the account's name, contact and usage where the snapshot misses them.
void loadDetails(SettingsAccount* account)
{
    if (!account)
        return;
    const AccountSnapshot& s = account->snapshot();
    if (!s.isAuthenticated)
        return;
    // One missing value is enough to start both requests: with the email known but not the account
    // name, the contact is asked for again as well.
    if (!s.accountName || !s.contactEmail) {
        // Both requests run at once; what they fill redraws the row.
        QCoro::connect(account->fetchContactInfo(), account, [] {});
        QCoro::connect(account->fetchAccountInfo(), account, [] {});
    }
    // Separate from the two requests above, because the usage feeds the plan and invite sections,
    // which stay hidden until it is there.
    if (!s.accountUsage)
        QCoro::connect(account->refreshAccountUsage(), account, [] {});
}

// Runs the given function each time the watched widget is shown. The event is passed on, so the
// widget still handles it itself.
class ShowLoad : public QObject {
public:
    ShowLoad(std::function<void()> load, QObject* parent)
        : QObject(parent)
        , m_load(std::move(load))
    {
    }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Show)
            m_load();
        return false;
    }

private:
    std::function<void()> m_load;
};

} // namespace

// Builds the three sections, wires their input, and redraws all of them through one sync closure
// whenever the account or the invite manager reports a change. Either of the two may be null: an
// empty snapshot stands in for the account, and the invite section stays hidden without its
// manager.
QWidget* makeTavimoPage(const SettingsEnvironment& env)
{
    auto* page = new QWidget;
    auto* column = pageLayout(page);
    SettingsAccount* account = env.account;
    InviteTeamManager* invites = env.invites;

    const AccountViews accountViews = addAccountSection(column, account);
    const PlanViews planViews = addPlanSection(column);
    const InviteViews inviteViews = addInviteSection(column);
    connectLinks(page, accountViews, planViews, inviteViews, env);

    // The closure is copied into each connection, so the chips' text lives behind a shared
    // pointer. With a copy of its own, each connection would remember different text and misjudge
    // whether the chips are up to date.
    auto sync = [=, chipTokens = std::make_shared<QString>()] {
        // A copy, so the three sections are drawn from one and the same state.
        const AccountSnapshot s = account ? account->snapshot() : AccountSnapshot{};
        showAccount(accountViews, s);
        showPlan(planViews, s);
        showInvites(inviteViews, s, invites, *chipTokens);
    };
    if (invites)
        QObject::connect(invites, &InviteTeamManager::changed, page, sync);
    if (account) {
        // Connected before the loading below. Qt calls slots in the order of connection, so the
        // signed-in row is drawn before its requests start.
        QObject::connect(account, &SettingsAccount::changed, page, sync);
        // Details and usage load whenever the signed-in form shows and misses them.
        QObject::connect(account, &SettingsAccount::changed, page, [account, wasIn = std::make_shared<bool>(false)] {
            // Only the step from signed out to signed in loads. What the requests fill in can
            // raise changed again, and without wasIn each such signal could start the same
            // requests anew while details are still missing.
            const bool in = account->snapshot().isAuthenticated;
            if (in && !*wasIn)
                loadDetails(account);
            *wasIn = in;
        });
    }
    // Covers an account that was signed in before the page was built. Details that are still
    // missing at a later show are asked for again.
    page->installEventFilter(new ShowLoad([account] { loadDetails(account); }, page));
    // The first fill: until a change is reported, nothing else would set the texts and choose
    // which form shows.
    sync();
    return page;
}

} // namespace orvel
