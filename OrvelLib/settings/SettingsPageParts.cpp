// The General, Preferences, Camera and Effects pages and the pages' shared building blocks.

#include "settings/SettingsPages.h"

#include "camera/AnchorGridView.h"
#include "camera/VirtualBackgroundGrid.h"
#include "core/BundleInfo.h"
#include "core/SettingsManager.h"
#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelMotion.h"
#include "design/OrvelSection.h"
#include "design/OrvelSectionHeader.h"
#include "design/OrvelShadows.h"
#include "design/OrvelTokens.h"
#include "design/OrvelTypography.h"
#include "design/SymbolView.h"
#include "settings/SettingsRows.h"
#include "settings/SettingsRules.h"
#include "shell/CheckForUpdatesViewModel.h"
#include "teleprompter/AIScriptGenerator.h"

#include <QGraphicsBlurEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

namespace orvel {

using S = SettingsManager;

// Installs the layout on the page itself, so the page must not have one yet. Widgets later added
// to the column become the page's children and are deleted with it. The 16 px spacing separates
// whole sections, and it is wider than the 8 px sectionGroup leaves between a header and its
// section.
QVBoxLayout* pageLayout(QWidget* page)
{
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    return column;
}

// The group comes back without a parent, and the caller's layout takes it over. Because header and
// section share one widget, hiding that widget hides both; the Preferences page relies on this for
// its "After recording" group.
QWidget* sectionGroup(const QString& header, OrvelSection* section)
{
    auto* group = new QWidget;
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new OrvelSectionHeader(header));
    column->addWidget(section);
    return group;
}

// The divider flag is the caller's to decide, not worked out from the row's position: pass true
// while another row follows and false for the last one. The row is returned so that a page can
// later hide it or switch its divider, as the countdown row does.
OrvelSectionRow* sectionRow(OrvelSection* section, bool showDivider, QWidget* content)
{
    auto* row = new OrvelSectionRow(showDivider, content);
    section->contentLayout()->addWidget(row);
    return row;
}

namespace {

// The colour is handed over as a function instead of a fixed value, so the label can ask for the
// current text colour again.
SettingsText* primaryText(const QString& text)
{
    return new SettingsText(text, OrvelTypography::callout(), [] { return OrvelColors::textPrimary(); });
}

// Wrapping is off by default, which suits labels that sit beside a control. Captions that run to a
// full sentence pass true.
SettingsText* secondaryText(const QString& text, const QFont& font, bool wrap = false)
{
    auto* label = new SettingsText(text, font, [] { return OrvelColors::textSecondary(); });
    label->setWrapping(wrap);
    return label;
}

// A switch row that shows a Bool setting and writes it.
SettingsToggleRow* boundToggle(QWidget* owner, const QString& title, const std::optional<QString>& subtitle,
                               bool (S::*get)() const, void (S::*set)(bool), void (S::*changed)())
{
    // The getter, setter and change signal come in as member pointers of the settings store, so
    // one function serves every plain on/off setting and the row itself holds no link to a
    // particular one.
    auto* row = new SettingsToggleRow(title, subtitle);
    S& s = S::shared();
    // The stored value goes in before the toggled signal is connected, so this first fill cannot
    // be written back to the store.
    row->setValue((s.*get)());
    // The page is the context object, so the connection ends when the page is destroyed.
    QObject::connect(row, &SettingsToggleRow::toggled, owner, [set](bool on) { (S::shared().*set)(on); });
    // The row is the context here: the store outlives the pages, and the connection has to go away
    // with the row whose pointer the lambda holds. The signal carries no value, so the handler
    // reads the setting again; this is how a change made elsewhere reaches the switch.
    QObject::connect(&s, changed, row, [row, get] { row->setValue((S::shared().*get)()); });
    return row;
}

// Lays the widgets out from left to right, with an optional spring after the one at zero-based
// position stretchAfter. For {label, picker} and 0 the spring lands between the two and pushes the
// picker to the right edge. The default of -1 matches no position, so no spring is added.
QWidget* hbox(std::initializer_list<QWidget*> widgets, int spacing = 8, int stretchAfter = -1)
{
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    int index = 0;
    for (QWidget* w : widgets) {
        row->addWidget(w);
        // The comparison uses the position before the increment: for the first widget it tests 0
        // against stretchAfter and then moves on to 1.
        if (index++ == stretchAfter)
            row->addStretch(1);
    }
    return box;
}

} // namespace

// MARK: General

QWidget* makeGeneralPage(const SettingsEnvironment& env)
{
    // The controls are created first and mostly left blank. A single sync function then fills them
    // from the store, the updater and the account; it is connected to their change signals and run
    // once before the page is returned.
    auto* page = new QWidget;
    auto* column = pageLayout(page);
    auto* shell = new OrvelSection;
    sectionRow(shell, true,
               boundToggle(page, QStringLiteral("Open at login"), std::nullopt, &S::launchAtLogin, &S::setLaunchAtLogin,
                           &S::launchAtLoginChanged));
    // Off, the program's windows keep out of the taskbar (the tray icon stays).
    sectionRow(shell, false,
               boundToggle(page, QStringLiteral("Show windows in the taskbar"), std::nullopt, &S::showInDock,
                           &S::setShowInDock, &S::showInDockChanged));
    column->addWidget(shell);

    // Either the hook or its result may be missing. Both cases end as a null vm, which the rest of
    // the page takes to mean that there is no updater.
    CheckForUpdatesViewModel* vm = env.updateViewModel ? env.updateViewModel() : nullptr;
    auto* updates = new OrvelSection;
    auto* check = new SettingsToggleRow(QStringLiteral("Check for updates automatically"), std::nullopt);
    auto* install = new SettingsToggleRow(QStringLiteral("Install updates automatically"), std::nullopt);
    sectionRow(updates, true, check);
    sectionRow(updates, true, install);

    // Starts without items because the list depends on whether the staff channel is offered, and
    // that can change while the page is open. sync supplies the items.
    auto* channels = new SegmentedPicker({});
    auto* channelRow = hbox({primaryText(QStringLiteral("Update channel")), channels}, 8, 0);
    sectionRow(updates, true, channelRow);
    auto* staffCaption = secondaryText(QStringLiteral("Corvix builds are published on every push to the main branch, "
                                                      "at most one update a day. They are not meant for customers."),
                                       OrvelTypography::caption(), true);
    // The row is kept, not just the caption, so that sync can hide the text together with its
    // divider.
    auto* staffRow = sectionRow(updates, true, staffCaption);

    auto* versionButton = new LinkButton(QString(), QString(), OrvelTypography::callout());
    versionButton->setToolTip(QStringLiteral("Click to copy the version"));
    versionButton->setAccessibleName(QStringLiteral("Version"));
    versionButton->unsetCursor();  // copies, opens nothing: the standard pointer
    auto* versionRow = sectionRow(updates, true, hbox({primaryText(QStringLiteral("Version")), versionButton}, 8, 0));

    QWidget* checkRow;
    auto* spinner = new SpinnerView(12);
    if (vm) {
        auto* checkNow = new LinkButton(QStringLiteral("Check now"), QString(), OrvelTypography::callout());
        // The updater is the context object, so the connection ends with it and the captured
        // pointer is not used afterwards.
        QObject::connect(checkNow, &QAbstractButton::clicked, vm, [vm] { vm->checkForUpdates(); });
        // The spring goes after position 1, the spinner, which keeps the link and the spinner
        // together at the left.
        checkRow = hbox({checkNow, spinner}, 8, 1);
    } else {
        // No updater: a development build, or no update feed and key set in the user defaults.
        checkRow = hbox({secondaryText(BundleInfo::isDebugBuild() ? QStringLiteral("Update checks are disabled in dev builds")
                                                                  : QStringLiteral("Updates are not configured"),
                                       OrvelTypography::callout())});
        spinner->hide();
    }
    sectionRow(updates, false, checkRow);
    column->addWidget(sectionGroup(QStringLiteral("Updates"), updates));

    // Shared because sync, the click handler and the delayed reset each capture by copy. With a
    // plain bool each would hold its own value, and a click would not change what sync sees.
    auto showCopied = std::make_shared<bool>(false);
    // Everything is captured by copy, including the environment that env refers to, so the hooks
    // stay usable after the caller's object is gone. The function recomputes the whole page state
    // from its sources instead of applying a change, so it can run after any signal, in any order,
    // and more than once.
    auto sync = [=] {
        S& s = S::shared();
        // Without an updater this is false, and the same value decides the state of the install
        // switch below.
        const bool checks = vm && vm->automaticallyChecksForUpdates();
        check->setValue(checks);
        setDimmed(check, vm != nullptr, 0.45);
        // Installing depends on checking: while automatic checks are off the switch reads off and
        // is dimmed, whatever the updater has stored for downloads. That stored value is not
        // changed, so it shows again once checks are back on.
        install->setValue(checks && vm->automaticallyDownloadsUpdates());
        setDimmed(install, checks, 0.45);
        // The channel stays a stored preference without an updater: a later build that has one
        // reads it.
        const QString version = BundleInfo::shortVersion();
        // A missing account and an account without a contact address both give an empty value
        // here.
        const auto contact = env.account ? env.account->snapshot().contactEmail : std::nullopt;
        const bool staff = SettingsRules::showsStaffChannel(contact, s.preferredUpdateChannel(), version,
                                                            QString::fromLatin1(SettingsRules::staffDomain));
        // The developer channel is left out unless staff is true, so other users get two segments
        // and staff get three. The items are set before the selection, since the selection has to
        // name one of the segments now in the picker.
        std::vector<std::pair<QString, QString>> items;
        for (UpdateChannel c : {UpdateChannel::stable, UpdateChannel::beta, UpdateChannel::dev})
            if (c != UpdateChannel::dev || staff)
                items.emplace_back(rawValue(c), SettingsRules::channelLabel(c));
        channels->setItems(items);
        // The highlighted channel is derived from the stored preference and the running version
        // together, so it can differ from the raw preference. The picker's handler converts a
        // choice with the version as well before it stores it.
        const UpdateChannel shown = SettingsRules::shownChannel(s.preferredUpdateChannel(), version);
        channels->setSelection(rawValue(shown));
        staffRow->setVisible(staff && shown == UpdateChannel::dev);
        // The flag takes priority over the version and status text. If the update check changes
        // state during the two seconds, sync runs again and "Copied!" stays.
        if (*showCopied) {
            versionButton->setText(QStringLiteral("Copied!"));
            versionButton->setColor([] { return OrvelColors::success(); });
        } else {
            versionButton->setText(SettingsRules::versionText(
                version, vm ? std::optional(vm->updateCheckStatus()) : std::nullopt));
            versionButton->setColor([] { return OrvelColors::textSecondary(); });
        }
        // The new text can have another width, so the layout is told to ask for the button's size
        // again.
        versionButton->updateGeometry();
        spinner->setVisible(vm && vm->updateCheckStatus() == UpdateCheckStatus::checking);
    };
    // Running sync after the write makes the switch show what the updater now reports, not what
    // was clicked. Without an updater this puts the switch back to off. It also brings the install
    // switch in line with the new checking state.
    QObject::connect(check, &SettingsToggleRow::toggled, page, [vm, sync](bool on) {
        if (vm)
            vm->setAutomaticallyChecksForUpdates(on);
        sync();
    });
    // Same pattern as above: if checks are off, sync turns this switch back to off after the
    // click.
    QObject::connect(install, &SettingsToggleRow::toggled, page, [vm, sync](bool on) {
        if (vm)
            vm->setAutomaticallyDownloadsUpdates(on);
        sync();
    });
    // A value that does not parse as a channel is ignored, so the stored preference changes only
    // for a known one.
    QObject::connect(channels, &SegmentedPicker::chosen, page, [](const QString& value) {
        if (const auto channel = fromRawValue<UpdateChannel>(value))
            S::shared().setPreferredUpdateChannel(SettingsRules::preferenceForChoice(*channel, BundleInfo::shortVersion()));
    });
    // "Copied!" comes and goes, and the row follows the update check, with the design system's fade.
    auto fadeIn = [versionRow] { OrvelTransition::appear(versionRow, 1.0, OrvelAnimations::fade()); };
    // Calling an empty std::function throws, so the copy hook is tested first. The label changes
    // even when there is no hook.
    QObject::connect(versionButton, &QAbstractButton::clicked, page, [=] {
        if (env.copyText)
            env.copyText(BundleInfo::shortVersion());
        *showCopied = true;
        // The flag has to be set before this call, because sync chooses the button's text by it.
        sync();
        fadeIn();
        // Each click starts its own 2 s; the first to run out puts the version back.
        auto reset = [=] {
            *showCopied = false;
            // With clicks at 0 s and 1.5 s the version returns at 2 s. The second reset at 3.5 s
            // finds the flag already false and sets the version text again.
            sync();
            fadeIn();
        };
        // An injected delay takes precedence, which lets a test run the reset without waiting. The
        // timer used otherwise has the button as its context, so it is dropped if the button is
        // destroyed within the two seconds.
        if (env.after)
            env.after(2000, reset);
        else
            QTimer::singleShot(2000, versionButton, reset);
    });
    QObject::connect(&S::shared(), &S::preferredUpdateChannelChanged, page, sync);
    // The contact address arrives with the account and feeds the staff decision, so the channel
    // list must be rebuilt when the account changes.
    if (env.account)
        QObject::connect(env.account, &SettingsAccount::changed, page, sync);
    // The first two signals only need new switch states. A status change also alters the version
    // text and the spinner, so that handler plays the fade too.
    if (vm) {
        QObject::connect(vm, &CheckForUpdatesViewModel::automaticallyChecksForUpdatesChanged, page, sync);
        QObject::connect(vm, &CheckForUpdatesViewModel::automaticallyDownloadsUpdatesChanged, page, sync);
        QObject::connect(vm, &CheckForUpdatesViewModel::updateCheckStatusChanged, page, [sync, fadeIn] {
            sync();
            fadeIn();
        });
    }
    // The first fill comes last, when the controls are already in the page's layouts. Making a
    // widget visible before it has a parent would open it as a window of its own.
    sync();
    return page;
}

// MARK: Preferences

// The teleprompter's script writer: a language model served on this computer (an OpenAI-compatible
// endpoint) and the model to ask for. An address elsewhere is refused and not stored.
static OrvelSection* makeScriptWriterRow(QWidget* page)
{
    // Both fields are stored on editingFinished, that is on Return or when the field loses focus,
    // so a half-typed address is neither checked nor saved.
    auto* section = new OrvelSection;
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(primaryText(QStringLiteral("Script writer")));
    column->addWidget(secondaryText(QStringLiteral("A language model running on this computer can draft scripts. Enter its "
                                                   "server address; nothing is sent anywhere else."),
                                    OrvelTypography::caption(), true));
    // The visible label is a separate widget, so the field gets its own accessible name for screen
    // readers.
    auto field = [](const QString& placeholder, const QString& name) {
        auto* edit = new QLineEdit;
        edit->setPlaceholderText(placeholder);
        edit->setAccessibleName(name);
        edit->setFont(OrvelTypography::callout());
        edit->setClearButtonEnabled(true);
        return edit;
    };
    auto* endpoint = field(QStringLiteral("For example http://127.0.0.1:8080/v1"), QStringLiteral("Model server"));
    auto* model = field(QStringLiteral("Server's default model"), QStringLiteral("Model"));
    auto* error = secondaryText(QString(), OrvelTypography::caption(), true);
    // A widget's palette cannot be edited in place: it is copied, the text role is changed, and
    // the copy is set back. The colour is read once, when the row is built.
    QPalette pal = error->palette();
    pal.setColor(QPalette::WindowText, OrvelColors::error());
    error->setPalette(pal);
    error->hide();
    auto labelled = [](const QString& label, QLineEdit* edit) {
        auto* row = new QWidget;
        auto* r = new QHBoxLayout(row);
        r->setContentsMargins(0, 0, 0, 0);
        r->setSpacing(8);
        auto* text = secondaryText(label, OrvelTypography::callout());
        // The shared minimum width makes both fields start at the same x although "Server" and
        // "Model" differ in length. The field's stretch of 1 gives it the rest of the row.
        text->setMinimumWidth(96);
        r->addWidget(text);
        r->addWidget(edit, 1);
        return row;
    };
    column->addWidget(labelled(QStringLiteral("Server"), endpoint));
    // Sits directly below the server field, the one field that can be refused. While hidden it
    // takes no space in the column.
    column->addWidget(error);
    column->addWidget(labelled(QStringLiteral("Model"), model));
    sectionRow(section, false, box);

    // A field that has the focus is skipped, so that a settings change from elsewhere cannot
    // replace text while it is being typed. As a result the field may differ from the store for a
    // while: after Return on an address with a trailing space, the trimmed form is stored and the
    // field keeps the space.
    auto sync = [=] {
        if (!endpoint->hasFocus())
            endpoint->setText(S::shared().scriptGeneratorEndpoint());
        if (!model->hasFocus())
            model->setText(S::shared().scriptGeneratorModel());
    };
    QObject::connect(endpoint, &QLineEdit::editingFinished, page, [=] {
        const QString text = endpoint->text().trimmed();
        // Empty text passes the check on purpose of the condition: clearing the field is how a
        // stored address is removed. Other text must name a loopback server. On refusal the
        // handler returns before the store is touched, so the previous address stays in effect
        // while the field still shows the refused one.
        if (!text.isEmpty() && !AIScriptGenerator::isLoopbackEndpoint(QUrl(text))) {
            error->setText(QStringLiteral("Only a server on this computer can be used (localhost or 127.0.0.1)."));
            error->show();
            return;
        }
        // Clears the message left by an earlier refusal once an acceptable address is entered.
        error->hide();
        S::shared().setScriptGeneratorEndpoint(text);
    });
    // The model name is trimmed but not checked. An empty name is stored too, and the field then
    // shows its placeholder.
    QObject::connect(model, &QLineEdit::editingFinished, page,
                     [=] { S::shared().setScriptGeneratorModel(model->text().trimmed()); });
    QObject::connect(&S::shared(), &S::scriptGeneratorEndpointChanged, page, sync);
    QObject::connect(&S::shared(), &S::scriptGeneratorModelChanged, page, sync);
    sync();
    return section;
}

// The switches here are tied to their settings by boundToggle. What sync adds is the state that
// depends on something else: the tick sound on the countdown, and the last group on the account.
QWidget* makePreferencesPage(const SettingsEnvironment& env)
{
    auto* page = new QWidget;
    auto* column = pageLayout(page);

    auto* before = new OrvelSection;
    // The first string of each pair is the raw value of CountdownDuration, the second is the
    // label. The raw values must match the enum's, because the choice is parsed back from them and
    // the selection is set with them.
    auto* countdown = new SegmentedPicker({{"off", "Off"}, {"threeSeconds", "3s"}, {"fiveSeconds", "5s"}});
    countdown->setAccessibleName(QStringLiteral("Countdown"));
    auto* countdownRow = sectionRow(before, true, hbox({primaryText(QStringLiteral("Countdown")), countdown}, 8, 0));
    auto* tick = sectionRow(before, false,
                            boundToggle(page, QStringLiteral("Tick sound"), std::nullopt, &S::countdownSoundEnabled,
                                        &S::setCountdownSoundEnabled, &S::countdownSoundEnabledChanged));
    column->addWidget(sectionGroup(QStringLiteral("Before recording"), before));

    auto* during = new OrvelSection;
    sectionRow(during, false,
               boundToggle(page, QStringLiteral("Show annotation tools"), std::nullopt, &S::drawingAnnotationsEnabled,
                           &S::setDrawingAnnotationsEnabled, &S::drawingAnnotationsEnabledChanged));
    column->addWidget(sectionGroup(QStringLiteral("During recording"), during));

    column->addWidget(sectionGroup(QStringLiteral("Teleprompter"), makeScriptWriterRow(page)));

    // Everything that follows a recording here (the editor's share link, the uploads) belongs to
    // an account: the group shows only while one is signed in. Its values stay stored meanwhile.
    auto* after = new OrvelSection;
    auto* editorRow = sectionRow(after, true,
                                 boundToggle(page, QStringLiteral("Open editor after recording"),
                                             QStringLiteral("Review, copy the share link, and optionally trim"),
                                             &S::showTrimAfterRecording, &S::setShowTrimAfterRecording,
                                             &S::showTrimAfterRecordingChanged));
    auto* uploadRow = sectionRow(after, true, makeAutoUploadRow(env, page));
    // These rows go straight into the section's layout, without a wrapping section row. They
    // follow the upload row, which is why that one keeps its divider.
    auto* destinations = makeUploadDestinationRows(env, page);
    after->contentLayout()->addWidget(destinations);
    QWidget* afterGroup = sectionGroup(QStringLiteral("After recording"), after);
    column->addWidget(afterGroup);

    // Writing the store is enough: its change signal runs sync, which moves the selection and
    // updates the tick row.
    QObject::connect(countdown, &SegmentedPicker::chosen, page, [](const QString& value) {
        if (const auto d = fromRawValue<CountdownDuration>(value))
            S::shared().setCountdownDuration(*d);
    });
    auto sync = [=] {
        const CountdownDuration d = S::shared().countdownDuration();
        countdown->setSelection(rawValue(d));
        // With the countdown off there is nothing to tick, so the row is hidden. The countdown row
        // is then the last one visible and loses its divider; with 3s or 5s both come back.
        tick->setVisible(d != CountdownDuration::off);
        countdownRow->setShowDivider(d != CountdownDuration::off);
        // Without an account object the user counts as signed out.
        const bool signedIn = env.account && env.account->snapshot().isAuthenticated;
        // Hides header and rows together, and leaves the stored settings untouched. The group is
        // already in the page's column at this point, so showing it cannot open a separate window.
        afterGroup->setVisible(signedIn);
        editorRow->setShowDivider(true);
        uploadRow->setVisible(true);
        destinations->setVisible(true);
    };
    QObject::connect(&S::shared(), &S::countdownDurationChanged, page, sync);
    if (env.account)
        QObject::connect(env.account, &SettingsAccount::changed, page, sync);
    sync();
    return page;
}

// MARK: Camera

QWidget* makeCameraPage(const SettingsEnvironment& env)
{
    // As on the other pages, the handlers write to the settings store and sync reads it back, so
    // the controls also follow changes made outside this page.
    auto* page = new QWidget;
    auto* column = pageLayout(page);

    auto* quality = new OrvelSection;
    // The first string of each pair has to equal the raw value of a RecordingQuality, since the
    // handler parses it and sync selects by it.
    auto* qualityPicker = new SegmentedPicker({{"720p", "720p"}, {"1080p", "1080p"}, {"4K", "4K"}});
    qualityPicker->setAccessibleName(QStringLiteral("Quality"));
    sectionRow(quality, true, hbox({primaryText(QStringLiteral("Quality")), qualityPicker}, 8, 0));
    auto* estimate = secondaryText(QString(), OrvelTypography::caption());
    // The spring after position 1 keeps the glyph and the caption at the left and moves the
    // estimate to the right edge. The estimate is empty until sync fills it.
    sectionRow(quality, false,
               hbox({nestedRowGlyph(OrvelTypography::caption()), secondaryText(QStringLiteral("Estimated size of the shared video"),
                                                                               OrvelTypography::caption()),
                     estimate},
                    8, 1));
    column->addWidget(quality);

    auto* mic = new OrvelSection;
    sectionRow(mic, false,
               boundToggle(page, QStringLiteral("Automatic level control"),
                           QStringLiteral("Keeps your voice at a consistent level. Turn off if you set gain on an audio "
                                          "interface."),
                           &S::automaticLevelControl, &S::setAutomaticLevelControl, &S::automaticLevelControlChanged));
    column->addWidget(mic);

    auto* camera = new OrvelSection;
    sectionRow(camera, true,
               boundToggle(page, QStringLiteral("Mirror my camera"), std::nullopt, &S::overlayMirrored,
                           &S::setOverlayMirrored, &S::overlayMirroredChanged));
    auto* anchors = new AnchorGridView;
    auto* position = new QWidget;
    auto* positionColumn = new QVBoxLayout(position);
    positionColumn->setContentsMargins(0, 0, 0, 0);
    positionColumn->setSpacing(8);
    positionColumn->addWidget(primaryText(QStringLiteral("Position")));
    positionColumn->addWidget(anchors);
    sectionRow(camera, true, position);

    // Not a bound toggle, because turning blur on has a second effect: it also clears the virtual
    // background.
    auto* blur = new SettingsToggleRow(QStringLiteral("Blur my background"), std::nullopt);
    auto* slider = new QSlider(Qt::Horizontal);
    // QSlider works in whole numbers, so the amount is kept in tenths to allow steps of 0.1.
    slider->setRange(40, 300);  // tenths: 4 to 30
    slider->setAccessibleName(QStringLiteral("Blur amount"));
    auto secondary = [] { return OrvelColors::textSecondary(); };
    // The end of the slider that blurs most shows a blurred dot.
    auto* mostBlur = new SymbolView(QStringLiteral("circle.fill"), 11, secondary);
    auto* softened = new QGraphicsBlurEffect(mostBlur);
    softened->setBlurRadius(1.5);
    softened->setBlurHints(QGraphicsBlurEffect::QualityHint);
    mostBlur->setGraphicsEffect(softened);
    // No spring is needed, because a horizontal slider expands to fill the width between the two
    // symbols.
    auto* amountRow = hbox({new SymbolView(QStringLiteral("circle.dashed"), 11, secondary), slider, mostBlur});
    auto* blurBox = new QWidget;
    auto* blurColumn = new QVBoxLayout(blurBox);
    blurColumn->setContentsMargins(0, 0, 0, 0);
    blurColumn->setSpacing(8);
    blurColumn->addWidget(blur);
    blurColumn->addWidget(amountRow);
    sectionRow(camera, true, blurBox);

    auto* backgrounds = new QWidget;
    auto* backgroundColumn = new QVBoxLayout(backgrounds);
    backgroundColumn->setContentsMargins(0, 0, 0, 0);
    backgroundColumn->setSpacing(8);
    backgroundColumn->addWidget(primaryText(QStringLiteral("Virtual background")));
    // The grid also tells whether backgrounds can be used here: its enabled state is the test, and
    // its tooltip is the reason shown to the user.
    auto* grid = new VirtualBackgroundGrid;
    backgroundColumn->addWidget(grid);
    // Without person segmentation neither blur nor a background can be applied: both say why.
    if (!grid->isEnabled()) {
        // The one text is used three times: as a caption below the grid, on the blur box, and on
        // the widgets inside it.
        const QString why = grid->toolTip();
        // Wrapped: on one line the way forward runs off the window's edge.
        backgroundColumn->addWidget(secondaryText(why, OrvelTypography::caption(), true));
        // Disabling the box disables the switch and the slider in it as well. sync later reads
        // this state to decide whether to touch the slider row's dimming.
        blurBox->setEnabled(false);
        // The search is recursive, so it also reaches the slider and symbols nested in the amount
        // row.
        for (QWidget* w : blurBox->findChildren<QWidget*>())
            w->setToolTip(why);
        blurBox->setToolTip(why);
        setDimmed(blurBox, false, 0.45);
    }
    sectionRow(camera, false, backgrounds);
    column->addWidget(camera);

    QObject::connect(qualityPicker, &SegmentedPicker::chosen, page, [](const QString& value) {
        if (const auto q = fromRawValue<RecordingQuality>(value))
            S::shared().setRecordingQuality(*q);
    });
    QObject::connect(anchors, &AnchorGridView::anchorClicked, page, [](OverlayAnchor a) { S::shared().setOverlayAnchor(a); });
    // Blur and a virtual background exclude each other from this side: switching blur on resets
    // the background to none. Switching it off leaves the background setting as it is.
    QObject::connect(blur, &SettingsToggleRow::toggled, page, [](bool on) {
        S& s = S::shared();
        s.setCameraBackgroundBlurEnabled(on);
        if (on)
            s.setCameraVirtualBackground(CameraBackgroundSelection::none());
    });
    // Dividing by 10.0 keeps the fraction: a slider position of 125 is stored as 12.5, where an
    // integer division would give 12.
    QObject::connect(slider, &QSlider::valueChanged, page, [](int v) { S::shared().setCameraBackgroundBlurAmount(v / 10.0); });
    auto sync = [=] {
        S& s = S::shared();
        qualityPicker->setSelection(rawValue(s.recordingQuality()));
        estimate->setText(SettingsRules::qualityEstimate(s.recordingQuality()));
        anchors->setSelectedAnchor(s.overlayAnchor());
        blur->setValue(s.cameraBackgroundBlurEnabled());
        {
            // Without the blocker, setValue would emit valueChanged and the handler would write
            // the rounded figure over the stored one. A stored 12.37 becomes 123.7 and is rounded
            // to position 124; the store keeps 12.37. An amount beyond 4 to 30 is shown at the
            // nearer end of the slider, also without being rewritten.
            const QSignalBlocker block(slider);
            slider->setValue(int(std::lround(s.cameraBackgroundBlurAmount() * 10)));
        }
        // When blur is unavailable the whole box is already dimmed, so its amount row is left
        // alone. Otherwise the row is dimmed while blur is off.
        if (blurBox->isEnabled())
            setDimmed(amountRow, s.cameraBackgroundBlurEnabled(), 0.4);
    };
    S& s = S::shared();
    // The braced list needs one common pointer type, so a signal with a different signature must
    // be connected separately.
    for (auto signal : {&S::recordingQualityChanged, &S::overlayAnchorChanged, &S::cameraBackgroundBlurEnabledChanged,
                        &S::cameraBackgroundBlurAmountChanged})
        QObject::connect(&s, signal, page, sync);
    // Reacts to the overlay being switched off, wherever that happens, by closing its
    // configuration through the hook. The environment is captured by copy, so the handler does not
    // depend on the caller's reference.
    QObject::connect(&s, &S::cameraOverlayEnabledChanged, page, [env] {
        if (!S::shared().cameraOverlayEnabled() && env.hideCameraOverlayConfiguration)
            env.hideCameraOverlayConfiguration();
    });
    sync();
    return page;
}

// MARK: Effects

namespace {

// Built at the first call and then reused, so repaints do not construct it again.
const ShadowStyle& placeholderShadow()
{
    static const ShadowStyle shadow{QColor::fromRgbF(0, 0, 0, 0.3f), 10, 0, 5};
    return shadow;
}

// The sketch of the stage: the two colours as glows behind a placeholder screen.
class StagePreview : public QWidget {
public:
    // Only the height is fixed; the width comes from the layout, and the drawing is computed from
    // the current rectangle.
    StagePreview() { setFixedHeight(190); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The colours are read from the store at each paint and not kept in the widget. A caller
        // that changes them therefore only has to request a repaint.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const S& s = S::shared();
        const auto& presets = SettingsRules::stageColorPresets();
        // The first preset supplies the fallback for both colours, so the preset list must not be
        // empty. The page's sync and the custom swatches use the same fallbacks, which keeps the
        // preview, the ring and the swatches in agreement.
        const SettingsRules::Rgb a = SettingsRules::stageColor(s.gradientColor1(), presets[0].primary);
        const SettingsRules::Rgb b = SettingsRules::stageColor(s.gradientColor2(), presets[0].secondary);
        const QColor c1 = a.toColor(), c2 = b.toColor();
        // The centre glow is the average of the two colours, channel by channel: reds of 0.2 and
        // 0.8 give 0.5.
        const QColor m = SettingsRules::Rgb{(a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2}.toColor();
        const QRectF r = QRectF(rect());
        QPainterPath clip;
        clip.addRoundedRect(r, 10, 10);
        // Confines the fills below to the rounded shape. They cover the full rectangle and would
        // otherwise show in the corners.
        p.setClipPath(clip);
        // The order of painting matters: the plain background first, then the first colour at half
        // strength, then the glows, and the placeholder screen on top.
        p.fillRect(r, OrvelColors::windowBackground());
        p.fillRect(r, OrvelColors::withOpacity(c1, 0.5));
        // Fills the whole rectangle, yet colours only a disc: the gradient fades to zero opacity
        // at its radius and continues with that last stop beyond it.
        auto glow = [&](QPointF centre, double radius, QColor color) {
            QRadialGradient g(centre, radius);
            g.setColorAt(0, color);
            g.setColorAt(1, OrvelColors::withOpacity(color, 0));
            p.fillRect(r, g);
        };
        glow(r.topLeft(), 200, c1);
        glow(r.bottomRight(), 200, c2);
        glow(r.center(), 150, m);
        // Leaves 36 px at the sides and 16 px above and below. In a preview 400 px wide and 190 px
        // high the screen is 328 by 158.
        const QRectF screen = r.adjusted(36, 16, -36, -16);
        QPainterPath screenShape;
        screenShape.addRoundedRect(screen, 8, 8);
        // The shadow must be painted before the screen is filled, so that the fill covers the part
        // beneath it.
        OrvelShadows::paint(p, screenShape, placeholderShadow());
        p.fillPath(screenShape, OrvelColors::windowBackground());
        p.setFont(OrvelTypography::callout());
        p.setPen(OrvelColors::textSecondary());
        p.drawText(screen, Qt::AlignCenter, QStringLiteral("your screen"));
        // The clip is lifted for the outline, whose outer edge runs along the clip's own border
        // and could be cut there.
        p.setClipping(false);
        p.setPen(QPen(QColor(255, 255, 255, 38), 1));
        p.setBrush(Qt::NoBrush);
        // Half a pixel of inset centres the 1 px line on the pixels. The radius shrinks by the
        // same half, from 10 to 9.5, so the line stays parallel to the clipped edge.
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
    }
};

// A round button for one entry of the preset list; the index must be valid for that list, as
// paintEvent uses it unchecked. The button does not select itself on a click: the page writes the
// colours, and its sync then decides which swatch gets the ring.
class PresetSwatch : public QAbstractButton {
public:
    PresetSwatch(int index, QWidget* parent = nullptr) : QAbstractButton(parent), m_index(index)
    {
        setFixedSize(28, 28);
        // Counts from one for the user: index 0 is announced as "Preset 1".
        setAccessibleName(QStringLiteral("Preset %1").arg(index + 1));
    }
    void setSelectedLook(bool selected)
    {
        m_selected = selected;
        update();
    }
    bool isSelectedLook() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& preset = SettingsRules::stageColorPresets()[size_t(m_index)];
        const QRectF inner(2, 2, 24, 24);
        QLinearGradient g(inner.topLeft(), inner.bottomRight());
        g.setColorAt(0, preset.primary.toColor());
        g.setColorAt(1, preset.secondary.toColor());
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(inner);
        p.setPen(QPen(QColor(0, 0, 0, 26), 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(inner.adjusted(0.5, 0.5, -0.5, -0.5));
        if (m_selected) {
            p.setPen(QPen(OrvelColors::tavimoBlue(), 2));
            p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
    }

private:
    int m_index;
    bool m_selected = false;
};

class CustomColorsButton : public QAbstractButton {
public:
    CustomColorsButton()
    {
        setFixedSize(24, 24);
        setToolTip(QStringLiteral("Custom colors"));
        setAccessibleName(QStringLiteral("Custom colors"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(OrvelColors::textSecondary(), 1);
        // Dash lengths are measured in pen widths. With the 1 px pen this gives dashes of 3 px and
        // gaps of 2.5 px.
        pen.setDashPattern({3, 2.5});
        p.setPen(pen);
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        // A 9 px icon starting at 7.5 leaves 7.5 px on the other side too, which centres it in the
        // 24 px button.
        OrvelIcons::paint(p, QStringLiteral("plus"), QRectF(7.5, 7.5, 9, 9), OrvelColors::textSecondary());
    }
};

} // namespace

// The environment is not used: the page works entirely on the settings store. Presets and custom
// swatches both write the two gradient colours, and the change signals of those colours update the
// ring, the preview and the swatches.
QWidget* makeEffectsPage(const SettingsEnvironment&)
{
    auto* page = new QWidget;
    auto* column = pageLayout(page);
    auto* stage = new OrvelSection;
    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(8);
    auto* preview = new StagePreview;
    bodyColumn->addWidget(preview);

    // Filled in preset order, because sync compares a position in this list with the preset index.
    // The list must be complete before sync is created, which copies it.
    std::vector<PresetSwatch*> swatches;
    auto* stageRow = new QWidget;
    auto* stageLayout = new QHBoxLayout(stageRow);
    stageLayout->setContentsMargins(0, 0, 0, 0);
    stageLayout->addWidget(primaryText(QStringLiteral("Stage background")));
    stageLayout->addStretch(1);
    auto* swatchRow = new QHBoxLayout;
    swatchRow->setSpacing(8);
    for (int i = 0; i < int(SettingsRules::stageColorPresets().size()); ++i) {
        auto* swatch = new PresetSwatch(i);
        swatches.push_back(swatch);
        swatchRow->addWidget(swatch);
        // Two settings are written one after the other, so sync can run in between, on the new
        // first colour and the old second one. That state is not drawn, since update() only
        // schedules a repaint for after the handler returns.
        QObject::connect(swatch, &QAbstractButton::clicked, page, [i] {
            const auto& preset = SettingsRules::stageColorPresets()[size_t(i)];
            S::shared().setGradientColor1(preset.primary.toColor());
            S::shared().setGradientColor2(preset.secondary.toColor());
        });
    }
    auto* custom = new CustomColorsButton;
    swatchRow->addWidget(custom);
    stageLayout->addLayout(swatchRow);
    bodyColumn->addWidget(stageRow);

    // Takes true for the first colour and false for the second, and applies the same fallbacks as
    // the preview.
    auto readColor = [](bool first) {
        const S& s = S::shared();
        const auto& presets = SettingsRules::stageColorPresets();
        return first ? SettingsRules::stageColor(s.gradientColor1(), presets[0].primary).toColor()
                     : SettingsRules::stageColor(s.gradientColor2(), presets[0].secondary).toColor();
    };
    auto* customRow = new QWidget;
    auto* customLayout = new QHBoxLayout(customRow);
    customLayout->setContentsMargins(0, 0, 0, 0);
    customLayout->setSpacing(12);
    for (bool first : {true, false}) {
        const QString label = first ? QStringLiteral("Primary") : QStringLiteral("Secondary");
        // The swatch gets functions for reading and writing instead of a colour, so it can look up
        // the stored value whenever it paints. Both capture the loop variable by value, which
        // keeps the two swatches apart.
        auto* swatch = new CircleColorSwatch([readColor, first] { return readColor(first); },
                                             [first](const QColor& c) {
                                                 if (first)
                                                     S::shared().setGradientColor1(c);
                                                 else
                                                     S::shared().setGradientColor2(c);
                                             },
                                             label);
        customLayout->addWidget(hbox({swatch, secondaryText(label, OrvelTypography::caption())}, 4));
    }
    customLayout->addStretch(1);
    // Starts closed. The button below opens it, and so does the show watcher when the stored
    // colours match no preset.
    customRow->hide();
    bodyColumn->addWidget(customRow);
    sectionRow(stage, false, body);
    column->addWidget(stage);

    auto* ripple = new OrvelSection;
    sectionRow(ripple, false,
               boundToggle(page, QStringLiteral("Show ripple on click"), std::nullopt, &S::cursorEffectsEnabled,
                           &S::setCursorEffectsEnabled, &S::cursorEffectsEnabledChanged));
    column->addWidget(ripple);

    // isHidden() reports the row's own state, whether or not the page is on screen, so the click
    // toggles exactly that.
    QObject::connect(custom, &QAbstractButton::clicked, page, [customRow] { customRow->setVisible(customRow->isHidden()); });
    auto sync = [=] {
        const S& s = S::shared();
        const auto& presets = SettingsRules::stageColorPresets();
        // The result is empty when the two colours match no preset. An empty value equals no
        // index, so the loop then removes the ring from all swatches.
        const auto which = SettingsRules::selectedPreset(SettingsRules::stageColor(s.gradientColor1(), presets[0].primary),
                                                         SettingsRules::stageColor(s.gradientColor2(), presets[0].secondary));
        for (size_t i = 0; i < swatches.size(); ++i)
            swatches[i]->setSelectedLook(which == int(i));
        preview->update();
        customRow->update();
        // The swatches read their colour through a function, so a repaint is enough to show a new
        // value.
        for (QWidget* w : customRow->findChildren<CircleColorSwatch*>())
            w->update();
    };
    QObject::connect(&S::shared(), &S::gradientColor1Changed, page, sync);
    QObject::connect(&S::shared(), &S::gradientColor2Changed, page, sync);
    // Custom colours open their row when the page comes on screen; the check never closes it.
    class ShowWatch : public QObject {
    public:
        // The page is the parent and deletes the watcher. The row belongs to the same page, so the
        // plain pointer is sufficient.
        ShowWatch(QWidget* customRow, QObject* parent) : QObject(parent), m_row(customRow) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            // The filter is installed on the page alone, so this is the page's own show event. The
            // check is repeated each time the page appears, which catches colours changed in the
            // meantime. A row opened by hand stays open even if a preset matches.
            if (e->type() == QEvent::Show) {
                const S& s = S::shared();
                const auto& presets = SettingsRules::stageColorPresets();
                if (!SettingsRules::selectedPreset(SettingsRules::stageColor(s.gradientColor1(), presets[0].primary),
                                                   SettingsRules::stageColor(s.gradientColor2(), presets[0].secondary)))
                    m_row->show();
            }
            // Passes the event on; returning true would keep it from reaching the page.
            return false;
        }

    private:
        QWidget* m_row;
    };
    page->installEventFilter(new ShowWatch(customRow, page));
    sync();
    return page;
}

} // namespace orvel
