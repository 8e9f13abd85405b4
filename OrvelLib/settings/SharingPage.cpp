// The Sharing page, the upload rows of the Preferences page, the remote folder picker and the
// new-folder dialog.

#include "core/SettingsManager.h"
#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelSection.h"
#include "design/OrvelTypography.h"
#include "design/SymbolView.h"
#include "settings/SettingsFolderPicker.h"
#include "settings/SettingsPages.h"
#include "settings/SettingsRows.h"
#include "settings/SettingsRules.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cmath>

namespace orvel {

using S = SettingsManager;

namespace {

// The label comes back without a parent. The layout a caller adds it to takes ownership, as with
// the other small builders in this namespace.
SettingsText* callout(const QString& text, std::function<QColor()> color)
{
    return new SettingsText(text, OrvelTypography::callout(), std::move(color));
}

// Shared by the folder picker and the automatic-upload row, which keep the returned box and show
// or hide it as the settings change. Symbol and text hide together because both live inside that
// box.
QWidget* warningLine(const QString& text)
{
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // The warning token is a touch light for 11 px text on the light background.
    auto color = [] {
        // Passed as a function rather than a colour, so each call answers for the scheme in force
        // at that moment. The symbol and the text take the same function and therefore match.
        return OrvelAppearance::current() == OrvelScheme::light ? QColor(150, 70, 0) : OrvelColors::warning();
    };
    row->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 11, color));
    row->addWidget(new SettingsText(text, OrvelTypography::captionSmall(), color));
    row->addStretch(1);
    return box;
}

// A row of the popover that acts as a button across its whole width.
class PopoverRow : public QAbstractButton {
public:
    // An interactive row is a command, such as the create row, and is painted in the interactive
    // colour throughout. Folder rows pass false and take that colour only when selected. The text
    // goes through setText(), so text() serves the painting, the accessible name and listedTexts()
    // alike.
    PopoverRow(QString symbol, QString text, QString trailing, bool selected, bool interactive)
        : m_symbol(std::move(symbol)), m_trailing(std::move(trailing)), m_selected(selected), m_interactive(interactive)
    {
        setText(text);
        setFixedHeight(SettingsFolderPicker::rowHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    // Lays out from both edges inward, so the name gets whatever is left. In a selected row 260 px
    // wide with a 20 px count, the name starts at 30, the check mark takes 240 to 252, the count
    // 214 to 234, and the name is elided to the 178 px between 30 and 208.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor main = m_interactive || m_selected ? OrvelColors::interactiveText() : OrvelColors::textPrimary();
        const QColor glyph = m_interactive || m_selected ? OrvelColors::interactiveText() : OrvelColors::textSecondary();
        int x = 8;
        OrvelIcons::paint(p, m_symbol, QRectF(x, (height() - 14) / 2.0, 14, 14), glyph);
        x += 14 + 8;
        int right = width() - 8;
        if (m_selected) {
            OrvelIcons::paint(p, QStringLiteral("checkmark"), QRectF(right - 12, (height() - 12) / 2.0, 12, 12),
                              OrvelColors::interactiveText());
            right -= 12 + 6;
        }
        if (!m_trailing.isEmpty()) {
            p.setFont(OrvelTypography::caption());
            p.setPen(OrvelColors::textSecondary());
            // Must be measured in the same font that draws it: the width both places the count and
            // decides where the name has to stop.
            const int w = QFontMetrics(OrvelTypography::caption()).horizontalAdvance(m_trailing);
            p.drawText(QRect(right - w, 0, w, height()), Qt::AlignVCenter | Qt::AlignRight, m_trailing);
            right -= w + 6;
        }
        p.setFont(OrvelTypography::callout());
        p.setPen(main);
        const QFontMetrics fm(OrvelTypography::callout());
        p.drawText(QRect(x, 0, right - x, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   fm.elidedText(text(), Qt::ElideRight, right - x));
    }

private:
    QString m_symbol, m_trailing;
    bool m_selected, m_interactive;
};

// The line is the frame's own background: without the auto-fill the palette colour would not be
// painted.
QFrame* divider()
{
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, OrvelColors::dividerSubtle());
    line->setPalette(p);
    return line;
}

} // namespace

// MARK: folder picker

SettingsFolderPicker::SettingsFolderPicker(const SettingsEnvironment& env, std::function<void()> onCreateFolder,
                                           QWidget* parent)
    : QWidget(parent), m_env(env), m_onCreateFolder(std::move(onCreateFolder))
{
    // Order matters in this constructor: sync() and rebuildList() at the end touch the button,
    // warning, search field, clear button, list and create block, so all of these have to exist by
    // then.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(callout(QStringLiteral("Upload to folder"), [] { return OrvelColors::textSecondary(); }));
    row->addStretch(1);
    m_button = new LinkButton(QString(), QStringLiteral("chevron.down"), OrvelTypography::callout());
    m_button->setAccessibleName(QStringLiteral("Upload folder"));
    m_button->unsetCursor();  // a menu button, not a link: the standard pointer
    m_button->setSymbolSize(9);  // the menu's small chevron beside callout text
    row->addWidget(m_button);
    column->addLayout(row);
    m_warning = warningLine(QStringLiteral("Choose a folder for your recordings"));
    column->addWidget(m_warning);

    // Qt::Popup makes this a separate window that closes on a click outside it, while the picker
    // stays its parent and deletes it. The fixed width is also what expand() uses to line it up
    // with the button.
    m_popover = new QFrame(this, Qt::Popup);
    m_popover->setFixedWidth(260);
    m_popover->setAutoFillBackground(true);
    auto* pop = new QVBoxLayout(m_popover);
    pop->setContentsMargins(0, 0, 0, 0);
    pop->setSpacing(0);
    auto* searchBar = new QWidget;
    auto* searchRow = new QHBoxLayout(searchBar);
    searchRow->setContentsMargins(8, 8, 8, 8);
    searchRow->setSpacing(6);
    searchRow->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), 13, [] { return OrvelColors::textSecondary(); }));
    m_search = new QLineEdit;
    m_search->setPlaceholderText(QStringLiteral("Search folders\u2026"));
    m_search->setFrame(false);
    m_search->setFont(OrvelTypography::callout());
    m_search->setAccessibleName(QStringLiteral("Search folders"));
    searchRow->addWidget(m_search, 1);
    auto* clear = new QPushButton;
    clear->setFlat(true);
    clear->setIcon(QIcon(OrvelIcons::pixmap(QStringLiteral("xmark.circle.fill"), 14, OrvelColors::textSecondary(), 2)));
    clear->setFixedSize(18, 18);
    clear->setAccessibleName(QStringLiteral("Clear search"));
    m_clear = clear;
    searchRow->addWidget(clear);
    pop->addWidget(searchBar);
    pop->addWidget(divider());
    // The rows get a layout of their own so that rebuildList() can empty it completely without
    // disturbing the search field, the dividers or the create row around it.
    m_listArea = new QWidget;
    m_list = new QVBoxLayout(m_listArea);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    pop->addWidget(m_listArea);
    m_createBlock = new QWidget;
    auto* createColumn = new QVBoxLayout(m_createBlock);
    createColumn->setContentsMargins(0, 0, 0, 0);
    createColumn->setSpacing(0);
    createColumn->addWidget(divider());
    auto* create = new PopoverRow(QStringLiteral("plus"), QStringLiteral("Create New Folder\u2026"), QString(), false, true);
    create->setAccessibleName(QStringLiteral("Create New Folder"));
    createColumn->addWidget(create);
    pop->addWidget(m_createBlock);

    m_debounce.setSingleShot(true);
    m_debounce.setInterval(searchDelayMs);
    // Runs once typing has paused for searchDelayMs. It takes a fresh generation before starting,
    // so the reply can be matched to this search, and rebuilds the list first so that the progress
    // row replaces the old results while the request runs.
    connect(&m_debounce, &QTimer::timeout, this, [this] {
        const uint64_t generation = ++m_generation;
        m_isSearching = true;
        rebuildList();
        runSearch(m_pendingSearch, generation);
    });
    connect(m_button, &QAbstractButton::clicked, this, &SettingsFolderPicker::expand);
    // textEdited reports the user's edits only. Clearing the field from code therefore starts no
    // search or reload, and clearSearch() has to ask for one itself.
    connect(m_search, &QLineEdit::textEdited, this, &SettingsFolderPicker::searchTextChanged);
    connect(clear, &QPushButton::clicked, this, &SettingsFolderPicker::clearSearch);
    connect(create, &QAbstractButton::clicked, this, &SettingsFolderPicker::createNewFolder);
    S& s = S::shared();
    // Both signals are needed: the button's text comes from the folder's name, the warning from
    // its id. This also picks up a folder chosen elsewhere, such as one made in the new-folder
    // dialog.
    connect(&s, &S::defaultProjectHashedIdChanged, this, &SettingsFolderPicker::sync);
    connect(&s, &S::defaultProjectNameChanged, this, &SettingsFolderPicker::sync);
    sync();
    rebuildList();
}

// Replies hold their own copy of the shared flag, so it outlives the picker. One that arrives
// after this point reads false and returns before touching a member.
SettingsFolderPicker::~SettingsFolderPicker()
{
    *m_alive = false;
}

// This is the text as shown: the placeholder when no folder name is set, and a middle-elided form
// when the name is wider than 260 px. Don't use it as the folder's real name.
QString SettingsFolderPicker::buttonText() const
{
    return m_button->text();
}

void SettingsFolderPicker::sync()
{
    const S& s = S::shared();
    m_button->setText(s.defaultProjectName().value_or(QStringLiteral("Choose a folder\u2026")));
    const QFontMetrics fm(OrvelTypography::callout());
    // Eliding in the middle keeps both the start and the end of a long name, which helps tell
    // apart folders that share a prefix.
    if (fm.horizontalAdvance(m_button->text()) > 260)
        m_button->setText(fm.elidedText(m_button->text(), Qt::ElideMiddle, 260));
    m_button->updateGeometry();
    m_warning->setVisible(!s.defaultProjectHashedId().has_value());
}

// Each opening rebuilds and sizes the popover from the rows already held, shows it, then starts a
// new load. The popover's position depends on its width, so adjustSize() comes before the move.
void SettingsFolderPicker::expand()
{
    // A popup is a window of its own: opaque, in the settings window's palette.
    QPalette pal = window()->palette();
    pal.setColor(QPalette::Window, OrvelColors::windowBackground());
    m_popover->setPalette(pal);
    rebuildList();
    m_popover->adjustSize();
    // Right edges are aligned: with a button 100 px wide the offset is 100 - 260 = -160, which
    // puts the popover's right edge under the button's, 4 px below it.
    const QPoint below = m_button->mapToGlobal(QPoint(m_button->width() - m_popover->width(), m_button->height() + 4));
    m_popover->move(below);
    m_popover->show();
    m_search->setFocus();
    loadInitialFolders();
}

// Loads the list shown when there is no search text. It runs on every opening and whenever the
// search is emptied, and it supersedes any earlier load or search by taking the next generation.
void SettingsFolderPicker::loadInitialFolders()
{
    // A search still waiting on the timer would otherwise fire after this load began, take a newer
    // generation and cause the load's reply to be dropped.
    m_debounce.stop();
    const uint64_t generation = ++m_generation;
    m_isSearching = true;
    m_loadFailed = false;
    rebuildList();
    if (!m_env.fetchFolders)
        return;
    // The flag is copied into the callback and has to be tested first there: the generation is a
    // member and may be read only while the picker exists. For example, a load started as
    // generation 4 is ignored once typing has raised the counter to 5.
    auto alive = m_alive;
    QCoro::connect(m_env.fetchFolders(25), this, [this, alive, generation](const auto& result) {
        if (!*alive || generation != m_generation)
            return;  // cancelled: a newer load or search took over
        if (result.ok()) {
            m_results = result.value();
        } else {
            // Being refused the list also withdraws the offer to create a folder; the
            // rebuildList() below hides that block. Other failures leave it available, since they
            // say nothing about the account's rights.
            if (result.failedWith(APIError::Kind::permissionDenied))
                m_canCreateFolders = false;
            m_loadFailed = true;
        }
        m_isSearching = false;
        rebuildList();
    });
}

// The generation rises at once, not when the timer fires, so a reply landing during the pause
// can't replace the list under text that has already changed. Emptying the field skips the pause
// and goes back to the initial folders.
void SettingsFolderPicker::searchTextChanged(const QString& text)
{
    m_debounce.stop();
    ++m_generation;  // what was waiting or running is superseded
    if (text.isEmpty()) {
        loadInitialFolders();
        return;
    }
    m_pendingSearch = text;
    m_debounce.start();
}

// Expects the caller to have set m_isSearching and taken the generation, as the timer's handler
// does. Only the newest search may clear the searching state and fill the list.
void SettingsFolderPicker::runSearch(QString text, uint64_t generation)
{
    if (!m_env.searchFolders)
        return;
    auto alive = m_alive;
    QCoro::connect(m_env.searchFolders(text), this, [this, alive, generation, text](const auto& result) {
        // The text is compared as well because selectFolder() clears the field without raising the
        // generation. A reply still on its way then no longer matches and is dropped.
        if (!*alive || generation != m_generation || m_search->text() != text)
            return;
        if (result.ok()) {
            m_results = result.value();
            m_loadFailed = false;
        } else {
            m_loadFailed = true;
        }
        m_isSearching = false;
        rebuildList();
    });
}

void SettingsFolderPicker::clearSearch()
{
    m_search->clear();
    loadInitialFolders();
}

// Stores the id, the name and the manual-choice flag together, as the new-folder dialog does after
// creating one. The picker's own label isn't set here: it follows through sync() when the settings
// report the change. The cleared field makes the next opening start unfiltered.
void SettingsFolderPicker::selectFolder(const TavimoProject& folder)
{
    S& s = S::shared();
    s.setDefaultProjectHashedId(folder.hashedId);
    s.setDefaultProjectName(folder.name);
    s.setIsProjectManuallySelected(true);
    m_popover->hide();
    m_search->clear();
}

// The popover goes first: as a popup it holds the mouse and keyboard, which the dialog needs.
void SettingsFolderPicker::createNewFolder()
{
    m_popover->hide();
    if (m_onCreateFolder)
        m_onCreateFolder();
}

QStringList SettingsFolderPicker::listedTexts() const
{
    // Read from the layout, which holds exactly the current rows: a row added to the open popover
    // stays hidden until the event loop runs its deferred show, and removed rows linger as
    // children until their deletion runs.
    QStringList texts;
    for (int i = 0; i < m_list->count(); ++i) {
        QWidget* w = m_list->itemAt(i)->widget();
        if (!w)
            continue;
        // Three shapes occur in the list: folder rows are buttons, messages can be labels
        // themselves, and the progress row wraps its label in a holder, so that one is looked up
        // as a child. A new kind of row has to fit one of these to be reported.
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            texts << b->text();
        else if (auto* l = qobject_cast<QLabel*>(w))
            texts << l->text();
        else if (auto* t = w->findChild<QLabel*>())
            texts << t->text();
    }
    return texts;
}

// Recreates every row from the current state; nothing is updated in place, so whatever changes
// m_results, m_isSearching, m_loadFailed or m_canCreateFolders has to call this afterwards.
void SettingsFolderPicker::rebuildList()
{
    while (QLayoutItem* item = m_list->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();  // gone at once, not only when the deletion runs
            w->deleteLater();
        }
        // takeAt() hands the layout item over to the caller, and deleting the item does not delete
        // its widget, so the two are released separately.
        delete item;
    }
    m_clear->setVisible(!m_search->text().isEmpty());
    m_createBlock->setVisible(m_canCreateFolders);
    auto message = [this](QWidget* content, int height) {
        content->setFixedHeight(height);
        m_list->addWidget(content);
    };
    // The order of the branches is the priority. Searching hides an earlier failure or old
    // results, and a failure hides results kept from before. An empty result gets a message only
    // when there is search text; otherwise the list is simply empty.
    if (m_isSearching) {
        auto* holder = new QWidget;
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch(1);
        auto* label = progressLabel(QStringLiteral("Searching\u2026"));
        row->addWidget(label);
        row->addStretch(1);
        message(holder, rowHeight);
    } else if (m_loadFailed) {
        // Said plainly: an empty or stale list would read as the account's folders.
        auto* label = new SettingsText(QStringLiteral("Couldn't load folders"), OrvelTypography::caption(),
                                       [] { return OrvelColors::error(); });
        label->setAlignment(Qt::AlignCenter);
        message(label, rowHeight);
    } else if (m_results.empty() && !m_search->text().isEmpty()) {
        auto* label = new SettingsText(QStringLiteral("No folders found"), OrvelTypography::caption(),
                                       [] { return OrvelColors::textSecondary(); });
        label->setAlignment(Qt::AlignCenter);
        message(label, rowHeight);
    } else {
        const auto chosen = S::shared().defaultProjectHashedId();
        for (size_t i = 0; i < m_results.size() && i < size_t(maxVisibleRows); ++i) {
            // Copied because the click handler keeps it: m_results may be replaced by a later load
            // while this row is still on screen.
            const TavimoProject folder = m_results[i];
            // A missing count and a count of zero both leave the trailing text empty, so no "0" is
            // shown.
            const QString count = folder.mediaCount && *folder.mediaCount >= 1 ? QString::number(*folder.mediaCount) : QString();
            auto* row = new PopoverRow(SettingsRules::folderKindSymbol(folder.kind), folder.name, count,
                                       chosen && *chosen == folder.hashedId, false);
            row->setToolTip(folder.name + QStringLiteral(" \u2014 ") + SettingsRules::folderKindLabel(folder.kind));
            connect(row, &QAbstractButton::clicked, this, [this, folder] { selectFolder(folder); });
            m_list->addWidget(row);
        }
        // The rest is counted, not listed: with 25 results the note is given 25 minus
        // maxVisibleRows.
        if (m_results.size() > size_t(maxVisibleRows)) {
            auto* more = new SettingsText(SettingsRules::moreFoldersText(int(m_results.size()) - maxVisibleRows),
                                          OrvelTypography::caption(), [] { return OrvelColors::textSecondary(); });
            more->setAlignment(Qt::AlignCenter);
            message(more, 24);
        }
    }
    // The popover is a window of its own, so no outer layout resizes it; without this an open
    // popover would keep the height of its previous rows.
    m_popover->adjustSize();
}

// MARK: new folder dialog

NewFolderDialog::NewFolderDialog(const SettingsEnvironment& env, QWidget* parent)
    : QWidget(parent, Qt::Dialog), m_env(env)
{
    setWindowTitle(QStringLiteral("New folder"));
    setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(10);
    column->addWidget(new SettingsText(QStringLiteral("New folder"),
                                       OrvelTypography::weighted(OrvelTypography::callout(), QFont::DemiBold),
                                       [] { return OrvelColors::textPrimary(); }));
    m_message = new SettingsText(QString(), OrvelTypography::caption(), [] { return OrvelColors::textSecondary(); });
    m_message->setWrapping(true);
    m_message->setFixedWidth(280);
    column->addWidget(m_message);
    m_name = new QLineEdit;
    m_name->setPlaceholderText(QStringLiteral("Folder name"));
    m_name->setAccessibleName(QStringLiteral("Folder name"));
    column->addWidget(m_name);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"));
    auto* create = new QPushButton(QStringLiteral("Create"));
    create->setDefault(true);
    m_create = create;
    buttons->addWidget(cancelButton);
    buttons->addWidget(create);
    column->addLayout(buttons);
    connect(cancelButton, &QPushButton::clicked, this, &NewFolderDialog::cancel);
    connect(create, &QPushButton::clicked, this, &NewFolderDialog::submit);
    connect(m_name, &QLineEdit::textChanged, this, &NewFolderDialog::sync);
    // Return on a default button is handled by QDialog, and this is a plain QWidget, so the field
    // passes it on itself. The enabled check matters because submit() hides the dialog even when
    // the name is empty.
    connect(m_name, &QLineEdit::returnPressed, this, [this] {
        if (m_create->isEnabled())
            submit();
    });
    sync();
}

QString NewFolderDialog::message() const
{
    return m_message->text();
}

// Derives the message and the Create button from m_error and the typed name. It runs on each text
// change, and has to be called by hand after m_error changes. A name of spaces alone trims to
// nothing and keeps Create disabled.
void NewFolderDialog::sync()
{
    m_message->setText(m_error.value_or(QStringLiteral("What do you want to call it?")));
    m_create->setEnabled(!SettingsRules::trimmedFolderName(m_name->text()).isEmpty());
}

// Used both for the first opening and to come back after a failed request, in which case the typed
// name is still in the field and the message holds the error.
void NewFolderDialog::present()
{
    if (parentWidget())
        setPalette(parentWidget()->window()->palette());
    sync();
    // The message wraps, so a long error makes the dialog taller. Its size has to be settled
    // before the centring below, which uses rect(). For a window at x 100, 800 px wide, and a
    // dialog 320 px wide, x becomes 499 - 159 = 340.
    adjustSize();
    if (parentWidget())
        move(parentWidget()->window()->geometry().center() - rect().center());
    show();
    raise();
    activateWindow();
    m_name->setFocus();
}

void NewFolderDialog::cancel()
{
    m_name->clear();
    m_error.reset();
    // Clearing the name syncs only if there was text, and that happens while the old error is
    // still set. This call brings back the ordinary prompt in either case.
    sync();
    hide();
}

// Hides the dialog before the request starts and shows it again only if the request fails. The
// name stays in the field until it succeeds, so after an error the user can correct it and retry.
void NewFolderDialog::submit()
{
    const QString name = SettingsRules::trimmedFolderName(m_name->text());
    hide();
    if (name.isEmpty() || !m_env.createFolder)
        return;
    m_error.reset();
    auto alive = m_alive;
    QCoro::connect(m_env.createFolder(name), this, [this, alive](const auto& result) {
        if (!*alive)
            return;
        if (result.ok()) {
            S& s = S::shared();
            // The new folder becomes the upload folder straight away, through the same three
            // settings as a pick from the list. The picker's label follows from their signals.
            s.setDefaultProjectHashedId(result->hashedId);
            s.setDefaultProjectName(result->name);
            s.setIsProjectManuallySelected(true);
            m_name->clear();
            return;
        }
        // Missing permission gets the dialog's own wording; any other error is shown by its
        // description. present() then puts the text on screen, since it syncs before showing.
        m_error = result.failedWith(APIError::Kind::insufficientPermissions) ? QString::fromLatin1(permissionText)
                                                                             : result.error().description();
        present();
    });
}

// MARK: upload rows

QWidget* makeAutoUploadRow(const SettingsEnvironment&, QWidget* parent)
{
    // The parent argument is only the context of the toggle's connection. The box itself is
    // returned unparented, for the caller to place in a layout.
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* toggle = new SettingsToggleRow(QStringLiteral("Upload to Tavimo automatically"), std::nullopt);
    column->addWidget(toggle);
    auto* warning = warningLine(QStringLiteral("Choose a folder first"));
    warning->setContentsMargins(20, 0, 0, 0);
    column->addWidget(warning);
    QObject::connect(toggle, &SettingsToggleRow::toggled, parent, [](bool on) { S::shared().setAutoUploadEnabled(on); });
    // The switch is set from the setting, not the other way round, so a change made elsewhere
    // shows here too. The warning needs both conditions, automatic upload on and no folder chosen,
    // which is why this runs on either signal.
    auto sync = [toggle, warning] {
        const S& s = S::shared();
        toggle->setValue(s.autoUploadEnabled());
        warning->setVisible(s.autoUploadEnabled() && !s.defaultProjectHashedId());
    };
    QObject::connect(&S::shared(), &S::autoUploadEnabledChanged, box, sync);
    QObject::connect(&S::shared(), &S::defaultProjectHashedIdChanged, box, sync);
    sync();
    return box;
}

QWidget* makeUploadDestinationRows(const SettingsEnvironment& env, QWidget* parent)
{
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // One dialog for the rows' lifetime, made on first use (its parent is the settings window).
    auto dialog = std::make_shared<QPointer<NewFolderDialog>>();
    // The shared pointer lets every copy of this callback refer to the same dialog, and the
    // QPointer inside turns null if the window deletes it, so the next use makes a new one. The
    // environment is held by reference and must outlive these rows.
    auto presentNewFolder = [&env, block, dialog] {
        if (!*dialog) {
            *dialog = new NewFolderDialog(env, block->window());
            (*dialog)->setObjectName(QStringLiteral("newFolderDialog"));
            // The dialog's parent is the window, not the block, so removing the rows would
            // otherwise leave it behind.
            QObject::connect(block, &QObject::destroyed, *dialog, &QObject::deleteLater);
        }
        (*dialog)->present();
    };
    auto* folderBox = new QWidget;
    auto* folderRow = new QHBoxLayout(folderBox);
    folderRow->setContentsMargins(0, 0, 0, 0);
    folderRow->setSpacing(6);
    // Aligned to the top because the picker grows by a second line when its warning shows; the
    // glyph stays beside the first.
    folderRow->addWidget(nestedRowGlyph(OrvelTypography::callout()), 0, Qt::AlignTop);
    folderRow->addWidget(new SettingsFolderPicker(env, presentNewFolder), 1);
    column->addWidget(new OrvelSectionRow(true, folderBox));

    auto* deleteBox = new QWidget;
    auto* deleteRow = new QHBoxLayout(deleteBox);
    deleteRow->setContentsMargins(0, 0, 0, 0);
    deleteRow->setSpacing(6);
    deleteRow->addWidget(nestedRowGlyph(OrvelTypography::callout()));
    auto* deleteToggle = new SettingsToggleRow(QStringLiteral("Delete local copy after upload"), std::nullopt);
    // A refinement of the upload above it, so it reads in the quieter colour.
    deleteToggle->setTitleColor([] { return OrvelColors::textSecondary(); });
    deleteRow->addWidget(deleteToggle, 1);
    column->addWidget(new OrvelSectionRow(false, deleteBox));

    QObject::connect(deleteToggle, &SettingsToggleRow::toggled, parent,
                     [](bool on) { S::shared().setAutoDeleteAfterUpload(on); });
    // The block's dimming follows automatic upload, because both the folder and the deletion
    // refine it. The deletion setting keeps its stored value while uploads are off.
    auto sync = [block, deleteToggle] {
        const S& s = S::shared();
        deleteToggle->setValue(s.autoDeleteAfterUpload());
        setDimmed(block, s.autoUploadEnabled(), 0.45);
    };
    QObject::connect(&S::shared(), &S::autoUploadEnabledChanged, block, sync);
    QObject::connect(&S::shared(), &S::autoDeleteAfterUploadChanged, block, sync);
    sync();
    return block;
}

// MARK: Sharing

namespace {

class ShareVisibilityRow : public QAbstractButton {
public:
    ShareVisibilityRow(ShareLinkVisibility option) : m_option(option)
    {
        setMinimumHeight(minimumRowHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
        // One of a set, as radio buttons are: the chosen row reads as checked. Only the setting
        // moves the mark (a click asks for it), so a click on the chosen row leaves it chosen.
        setCheckable(true);
        setAutoExclusive(true);
        setAccessibleName(SettingsRules::visibilityTitle(option));
    }
    // The single way the row's look and checked state change; the page calls it for each row
    // whenever the setting or the folder name changes. The height is fitted again because both the
    // subtitle and the room taken by the check mark affect the wrapping.
    void setState(const QString& subtitle, bool selected)
    {
        m_subtitle = subtitle;
        // Painted, so a screen reader takes the line from here.
        setAccessibleDescription(subtitle);
        m_selected = selected;
        // A lone exclusive button refuses to be unchecked; the setting chose another row.
        setAutoExclusive(false);
        setChecked(selected);
        setAutoExclusive(true);
        fitHeight();
        update();
    }
    bool isMarked() const { return m_selected; }
    // The subtitle's lines at the row's width: it wraps rather than being cut short.
    int subtitleLines() const
    {
        // Rounds instead of dividing whole numbers, since the measured height may be a little off
        // a multiple of the line spacing: 27 px at a spacing of 14 is 1.93 and counts as 2. An
        // empty subtitle still counts as one line.
        const QRect box = subtitleBounds(textWidth());
        return std::max(1, int(std::lround(double(box.height()) / QFontMetrics(OrvelTypography::captionSmall()).lineSpacing())));
    }

protected:
    // Left empty so that a click does not check the row by itself. The click still emits
    // clicked(), whose handler writes the setting, and setState() then moves the mark.
    void nextCheckState() override {}
    void resizeEvent(QResizeEvent* event) override
    {
        QAbstractButton::resizeEvent(event);
        // The subtitle wraps differently at each width, so a narrower row may need to be taller.
        fitHeight();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        OrvelIcons::paint(p, SettingsRules::visibilitySymbol(m_option), QRectF(4, (height() - 15) / 2.0, 15, 15),
                          OrvelColors::textSecondary());
        if (m_selected) {
            // The brand blue itself reads at about 2:1 on the dark card; the interactive tint is its
            // readable shade in either scheme.
            OrvelIcons::paint(p, QStringLiteral("checkmark"), QRectF(width() - 14, (height() - 14) / 2.0, 14, 14),
                              OrvelColors::interactiveText());
        }
        const int w = textWidth();
        const QFont title = OrvelTypography::callout();
        const int th = QFontMetrics(title).height();
        const QRect sub = subtitleBounds(w);
        // Centres title, 1 px gap and subtitle as one block. In a 40 px row with a 16 px title and
        // a 13 px subtitle, the title starts at (40 - 16 - 13 - 1) / 2 = 5 and the subtitle at 22.
        const int top = (height() - th - sub.height() - 1) / 2;
        p.setFont(title);
        p.setPen(OrvelColors::textPrimary());
        p.drawText(QRect(textLeft, top, w, th), Qt::AlignLeft | Qt::AlignVCenter, SettingsRules::visibilityTitle(m_option));
        p.setFont(OrvelTypography::captionSmall());
        p.setPen(OrvelColors::textSecondary());
        p.drawText(QRect(textLeft, top + th + 1, w, sub.height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_subtitle);
    }

private:
    static constexpr int minimumRowHeight = 40;
    static constexpr int textLeft = 24 + 8;
    // The room the texts have: from their column to the check mark, or to the edge without it.
    int textWidth() const { return std::max(40, width() - textLeft - (m_selected ? 22 : 0)); }
    // The height of 10000 stands for no limit, so only the width constrains the wrapping. Font and
    // wrap flag must stay the same as in paintEvent(), or the text would no longer fit the height
    // reserved for it.
    QRect subtitleBounds(int w) const
    {
        return QFontMetrics(OrvelTypography::captionSmall()).boundingRect(QRect(0, 0, w, 10000), Qt::TextWordWrap, m_subtitle);
    }
    void fitHeight()
    {
        // Title, gap, subtitle and 8 px of padding. With a 16 px title, a 13 px subtitle needs 38
        // and gets the minimum of 40, while two lines of 26 px need 51 and raise the row.
        const int needed = QFontMetrics(OrvelTypography::callout()).height() + 1 + subtitleBounds(textWidth()).height() + 8;
        const int h = std::max(minimumRowHeight, needed);
        // Changing the minimum height triggers a new layout and perhaps another resizeEvent(),
        // which calls this again. Skipping equal values lets that settle.
        if (minimumHeight() != h)
            setMinimumHeight(h);
    }

    ShareLinkVisibility m_option;
    QString m_subtitle;
    bool m_selected = false;
};

// Binds a switch to one boolean setting in both directions through member pointers, so getter,
// setter and signal must belong to the same setting. The owner is the context for writing, the row
// for reading back.
SettingsToggleRow* toggleFor(QWidget* owner, const QString& title, bool (S::*get)() const, void (S::*set)(bool),
                             void (S::*changed)())
{
    auto* row = new SettingsToggleRow(title, std::nullopt);
    // The value is set before toggled is connected, so showing the initial state can't write to
    // the setting.
    row->setValue((S::shared().*get)());
    QObject::connect(row, &SettingsToggleRow::toggled, owner, [set](bool on) { (S::shared().*set)(on); });
    QObject::connect(&S::shared(), changed, row, [row, get] { row->setValue((S::shared().*get)()); });
    return row;
}

} // namespace

QWidget* makeSharingPage(const SettingsEnvironment&)
{
    auto* page = new QWidget;
    auto* column = pageLayout(page);
    auto* copy = new OrvelSection;
    sectionRow(copy, false,
               toggleFor(page, QStringLiteral("Copy link when upload starts"), &S::copyLinkWhenUploadStarts,
                         &S::setCopyLinkWhenUploadStarts, &S::copyLinkWhenUploadStartsChanged));
    column->addWidget(copy);

    auto* who = new OrvelSection;
    std::vector<std::pair<ShareLinkVisibility, ShareVisibilityRow*>> rows;
    const ShareLinkVisibility options[] = {ShareLinkVisibility::unlocked, ShareLinkVisibility::account,
                                           ShareLinkVisibility::locked};
    for (ShareLinkVisibility option : options) {
        auto* row = new ShareVisibilityRow(option);
        rows.emplace_back(option, row);
        // The flag is false for a section's last row, so locked has to stay last in the options
        // above.
        sectionRow(who, option != ShareLinkVisibility::locked, row);
        QObject::connect(row, &QAbstractButton::clicked, page, [option] { S::shared().setDefaultShareVisibility(option); });
        // A screen reader checks the row (its toggle action) rather than clicking it.
        QObject::connect(row, &QAbstractButton::toggled, page, [option](bool on) {
            if (on && S::shared().defaultShareVisibility() != option)
                S::shared().setDefaultShareVisibility(option);
        });
    }
    column->addWidget(sectionGroup(QStringLiteral("Who can view"), who));

    auto* player = new OrvelSection;
    sectionRow(player, true,
               toggleFor(page, QStringLiteral("Enable comments"), &S::enableCommentsOnUpload, &S::setEnableCommentsOnUpload,
                         &S::enableCommentsOnUploadChanged));
    sectionRow(player, false,
               toggleFor(page, QStringLiteral("Turn on captions in player"), &S::captionsOnByDefault,
                         &S::setCaptionsOnByDefault, &S::captionsOnByDefaultChanged));
    auto* playerGroup = sectionGroup(QStringLiteral("Player"), player);
    auto* note = new SettingsText(
        QStringLiteral("Default visibility for new uploads \u2014 per-video override is still possible on Tavimo."),
        OrvelTypography::captionSmall(), [] { return OrvelColors::textSecondary(); });
    note->setWrapping(true);
    note->setContentsMargins(4, 0, 4, 0);
    playerGroup->layout()->addWidget(note);
    column->addWidget(playerGroup);

    // Copies the list of rows, since the local one is gone when the signals fire. The pointers
    // stay usable because the rows belong to the page, which is also the context of both
    // connections.
    auto sync = [rows] {
        const S& s = S::shared();
        for (const auto& [option, row] : rows)
            row->setState(SettingsRules::visibilitySubtitle(option, s.defaultProjectName()),
                          s.defaultShareVisibility() == option);
    };
    QObject::connect(&S::shared(), &S::defaultShareVisibilityChanged, page, sync);
    // The subtitles are built from the folder's name, so a new upload folder changes them even
    // when the visibility stays the same.
    QObject::connect(&S::shared(), &S::defaultProjectNameChanged, page, sync);
    sync();
    return page;
}

} // namespace orvel
