/*
 * Builds the settings page on which global shortcuts are shown, recorded, replaced and removed.
 * SettingsManager holds the values; the widgets keep no copy and read it again in sync(). A click
 * on a row starts its recorder, which filters the whole application's events and turns a key press
 * into a key code and modifiers. The row then writes these to the settings, posts a change message
 * and ends the recording, in that order. The page listens to setting signals and messages, and
 * refreshes its rows after each of them.
 */
#include "settings/ShortcutsPage.h"

#include "core/AppMessages.h"
#include "core/SettingsManager.h"
#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelMotion.h"
#include "design/OrvelSection.h"
#include "design/OrvelTokens.h"
#include "design/OrvelTypography.h"
#include "menubar/MenuBarOcclusionHelperPanel.h"
#include "platform/PostedEvents.h"
#include "platform/hotkeys/GlobalHotKey.h"
#include "settings/SettingsPages.h"
#include "settings/SettingsRows.h"
#include "settings/SettingsRules.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace orvel {

namespace {

// Pointers to the SettingsManager members that belong to one slot, so that a single row class can
// read and write any shortcut without a switch of its own.
struct SlotSettings {
    QString title;
    uint16_t (SettingsManager::*keyCode)() const;
    uint64_t (SettingsManager::*modifiers)() const;
    void (SettingsManager::*setKeyCode)(uint16_t);
    void (SettingsManager::*setModifiers)(uint64_t);
    bool (SettingsManager::*enabled)() const;  // none: always set
    // Null together with enabled. A null value also keeps the remove button hidden and makes
    // removeShortcut() do nothing.
    void (SettingsManager::*setEnabled)(bool);
};

// The value returned after the switch has null accessors, and sync() calls keyCode and modifiers
// unchecked, so a new slot needs its case here before a row is built for it.
SlotSettings settingsFor(ShortcutSlot slot)
{
    using S = SettingsManager;
    switch (slot) {
    case ShortcutSlot::record:
        // The recording shortcut has no enabled flag: it can be changed but not removed, and is
        // turned off only with the page's main switch.
        return {QStringLiteral("Start / stop recording"), &S::hotkeyKeyCode, &S::hotkeyModifiers, &S::setHotkeyKeyCode,
                &S::setHotkeyModifiers, nullptr, nullptr};
    case ShortcutSlot::pause:
        return {QStringLiteral("Pause / resume"), &S::pauseHotkeyKeyCode, &S::pauseHotkeyModifiers,
                &S::setPauseHotkeyKeyCode, &S::setPauseHotkeyModifiers, &S::pauseHotkeyEnabled, &S::setPauseHotkeyEnabled};
    case ShortcutSlot::restart:
        return {QStringLiteral("Restart recording"), &S::restartHotkeyKeyCode, &S::restartHotkeyModifiers,
                &S::setRestartHotkeyKeyCode, &S::setRestartHotkeyModifiers, &S::restartHotkeyEnabled,
                &S::setRestartHotkeyEnabled};
    case ShortcutSlot::drawing:
        return {QStringLiteral("Drawing mode"), &S::drawingHotkeyKeyCode, &S::drawingHotkeyModifiers,
                &S::setDrawingHotkeyKeyCode, &S::setDrawingHotkeyModifiers, &S::drawingHotkeyEnabled,
                &S::setDrawingHotkeyEnabled};
    }
    return {};
}

// The Qt key of a letter, digit or named key as an X keysym, for displays that report no native
// key (the offscreen platform).
std::optional<uint32_t> keysymForQtKey(int key)
{
    // Qt numbers the letters in sequence, so Key_C gives 'a' + 2 = 'c'. The result is lower case
    // even with Shift held, because Shift travels separately as a modifier.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return uint32_t('a' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return uint32_t('0' + (key - Qt::Key_0));
    switch (key) {
    case Qt::Key_Space:
        return 0x20;
    case Qt::Key_Return:
        return 0xff0d;
    case Qt::Key_Tab:
        return 0xff09;
    case Qt::Key_Backspace:
        return 0xff08;
    case Qt::Key_Escape:
        return 0xff1b;
    default:
        // The function keys are consecutive in both numberings: F5 gives 0xffbe + 4 = 0xffc2.
        if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
            return uint32_t(0xffbe + (key - Qt::Key_F1));
        // The press then goes to the capture rules without a keysym.
        return std::nullopt;
    }
}

} // namespace

// MARK: recorder

HotkeyRecorder::HotkeyRecorder(std::function<bool(uint16_t, uint64_t)> canGrab, QObject* parent)
    : QObject(parent), m_canGrab(std::move(canGrab))
{
}

// A recorder destroyed in mid-recording still posts its stop message, so observers that saw the
// start also see the end.
HotkeyRecorder::~HotkeyRecorder()
{
    stop();
}

// Stopping first makes a repeated start() post a stop before the new start, which keeps the two
// messages in pairs.
void HotkeyRecorder::start()
{
    stop();
    m_recording = true;
    MessageCenter::defaultCenter().post(HotkeyRecordingDidStart{});
    qApp->installEventFilter(this);
}

// May be called at any time; without a recording it does nothing and posts nothing. The flag is
// cleared before the message goes out, so an observer that calls stop() again returns at once.
void HotkeyRecorder::stop()
{
    if (!m_recording)
        return;
    m_recording = false;
    // qApp is null once the application object is gone, and a recorder may be destroyed after
    // that.
    if (qApp)
        qApp->removeEventFilter(this);
    MessageCenter::defaultCenter().post(HotkeyRecordingDidStop{});
}

// Sees the events of the whole application while a recording runs. Key presses are judged and
// swallowed here, and other events pass on to their receivers.
bool HotkeyRecorder::eventFilter(QObject* watched, QEvent* event)
{
    takeOverPostedEvent(event);
    if (!m_recording || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override tells Qt not to run a matching shortcut of the application, but
        // to deliver the key as an ordinary KeyPress, which the code below then captures.
        event->accept();
        return true;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    // One press may pass the filter on its way from the window to the focus widget; it counts once.
    const auto identity = std::make_tuple(key->timestamp(), key->nativeScanCode(), key->key(), int(key->modifiers()));
    // A timestamp of 0 can't tell two presses apart, so events without a time are each counted,
    // even when they look the same.
    if (m_lastPress && *m_lastPress == identity && key->timestamp() != 0)
        return true;
    m_lastPress = identity;
    Q_UNUSED(watched);
    SettingsRules::KeyPress press;
    std::optional<uint32_t> keysym;
    // The native key is tried first; the Qt key stands in when there is no scan code or when the
    // scan code yields no keysym.
    if (key->nativeScanCode() != 0)
        keysym = GlobalHotKey::baseKeysymForKeycode(key->nativeScanCode());
    if (!keysym)
        keysym = keysymForQtKey(key->key());
    // The modifiers must come from the same source as the key: the native mask when there is a
    // scan code, otherwise Qt's flags, where Meta counts as Super.
    if (key->nativeScanCode() != 0 && keysym) {
        press = SettingsRules::KeyPress::fromX11(*keysym, key->nativeModifiers());
    } else {
        press.keysym = keysym;
        const Qt::KeyboardModifiers m = key->modifiers();
        press.ctrl = m & Qt::ControlModifier;
        press.alt = m & Qt::AltModifier;
        press.shift = m & Qt::ShiftModifier;
        press.super = m & Qt::MetaModifier;
    }
    // Escape is also recognised by its Qt key, so it is marked even when the keysym did not show
    // it.
    press.escape = press.escape || key->key() == Qt::Key_Escape;
    const SettingsRules::Capture capture = SettingsRules::captureFor(press);
    switch (capture.kind) {
    case SettingsRules::Capture::Kind::cancel:
        // Sent from the event loop, after this filter has returned, because the row answers by
        // stopping the recorder and so removing the filter. With the recorder as context, the call
        // is dropped if the recorder is destroyed first.
        QTimer::singleShot(0, this, [this] { Q_EMIT cancelled(); });
        break;
    case SettingsRules::Capture::Kind::capture:
        // A combination that can't be grabbed leaves the recording running, so the user can try
        // another at once. Without a check function, each captured combination is accepted.
        if (m_canGrab && !m_canGrab(capture.keyCode, capture.modifiers)) {
            Q_EMIT refused();
            break;
        }
        // The capture is copied into the lambda, since the local is gone when the timer fires. The
        // recording may have ended by then, which recordingCompleted() checks.
        QTimer::singleShot(0, this, [this, capture] { Q_EMIT captured(capture.keyCode, capture.modifiers); });
        break;
    case SettingsRules::Capture::Kind::ignore:
        break;
    }
    return true;  // swallowed: a key typed into the recorder reaches nothing else
}

// MARK: chip

class ShortcutChip : public QAbstractButton {
public:
    // The dashed form invites the user to set a shortcut and uses the caption font; the filled
    // form shows a combination in a fixed-width font.
    ShortcutChip(bool dashed, QWidget* parent = nullptr) : QAbstractButton(parent), m_dashed(dashed)
    {
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(12);
        mono.setWeight(QFont::Medium);
        setFont(dashed ? OrvelTypography::caption() : mono);
    }
    // Leaves 12 pixels on each side of the text: a text 40 wide gives a chip of 64 by 26. The
    // height matches the recording box, so the row does not jump when one replaces the other.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 24, 26}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The capsule is the button's whole 26-high box; the 1-wide dashed outline is drawn inside it.
        const QRectF r = QRectF(rect());
        if (m_dashed) {
            QPen pen(OrvelColors::withOpacity(OrvelColors::textSecondary(), 0.4), 1);
            // Dash lengths count in pen widths, so with a pen of 1 this is 3 pixels drawn and 2
            // left open.
            pen.setDashPattern({3, 2});
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            // A pen is centred on its path, so the half-pixel inset keeps the whole stroke inside.
            // In a chip 26 high the outline is 25 high, with a corner radius of 12.5.
            const QRectF outline = r.adjusted(0.5, 0.5, -0.5, -0.5);
            p.drawRoundedRect(outline, outline.height() / 2, outline.height() / 2);
            p.setPen(OrvelColors::textSecondary());
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(OrvelColors::surfaceInactive());
            p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
            p.setPen(OrvelColors::textPrimary());
        }
        p.setFont(font());
        p.drawText(r, Qt::AlignCenter, text());
    }

private:
    bool m_dashed;
};

// The remove button: it fades in and out with the row's hover rather than popping.
class SymbolButton : public QAbstractButton {
public:
    SymbolButton(const QString& symbol, int side, QWidget* parent = nullptr) : QAbstractButton(parent), m_symbol(symbol)
    {
        // Adds a margin of 2 on each side, which paintEvent() takes off again: a side of 13 gives
        // a button of 17 with a 13-pixel icon.
        setFixedSize(side + 4, side + 4);
        m_tick.setInterval(16);
        QObject::connect(&m_tick, &QTimer::timeout, this, [this] { step(); });
    }
    // Starts a fade towards shown or hidden. The widget must be visible before a fade in, while
    // after a fade out step() hides it once the opacity has arrived.
    void setShown(bool shown)
    {
        // The button stops taking clicks as soon as it begins to fade out, not only when it is
        // gone.
        setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
        if (shown && isHidden())
            show();
        m_opacity.setTarget(shown ? 1 : 0);
        step();
        // The timer runs only while the opacity moves, so a button at rest causes no repaints.
        if (m_opacity.isMoving() && !m_tick.isActive())
            m_tick.start();
    }
    // Hidden at once, without a fade (the row changed state).
    void dismiss()
    {
        m_opacity.reset(0);
        m_tick.stop();
        hide();
    }
    double opacity() const { return m_opacity.value(); }
    double opacityTarget() const { return m_opacity.target(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(m_opacity.value());
        OrvelIcons::paint(p, m_symbol, QRectF(rect()).adjusted(2, 2, -2, -2), OrvelColors::textSecondary());
    }

private:
    // Repaints at the current opacity and, once the fade has ended, stops the timer and hides a
    // fully faded button. setShown() also calls it directly, which covers a change that needs no
    // animation.
    void step()
    {
        update();
        if (m_opacity.isMoving())
            return;
        m_tick.stop();
        if (m_opacity.target() == 0 && !isHidden())
            hide();
    }
    QString m_symbol;
    EasedValue m_opacity{OrvelAnimations::hover()};
    QTimer m_tick;
};

// MARK: row

ShortcutRow::ShortcutRow(const SettingsEnvironment& env, ShortcutSlot slot, QWidget* parent)
    : QWidget(parent), m_env(env), m_slot(slot)
{
    const SlotSettings settings = settingsFor(slot);
    setAccessibleName(settings.title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(new SettingsText(settings.title, OrvelTypography::callout(), [] { return OrvelColors::textPrimary(); }));
    m_inUse = new SettingsText(QStringLiteral("In use by another program"), OrvelTypography::captionSmall(),
                               [] { return OrvelColors::error(); });
    m_inUse->hide();
    texts->addWidget(m_inUse);
    row->addLayout(texts, 1);

    // The recorder is a child of the row and is deleted with it. It checks each combination
    // through the environment's function before reporting it.
    m_recorder = new HotkeyRecorder(env.canGrabShortcut, this);

    // Recording: the box that asks for a combination.
    m_recordingBox = new QWidget;
    m_recordingBox->setFixedSize(130, 26);
    m_recordingBox->setObjectName(QStringLiteral("recordingBox"));
    auto* boxLayout = new QHBoxLayout(m_recordingBox);
    boxLayout->setContentsMargins(8, 0, 8, 0);
    m_recordingText = new SettingsText(QStringLiteral("Type shortcut\u2026"), OrvelTypography::caption(),
                                       [] { return OrvelColors::interactiveText(); });
    m_recordingText->setAlignment(Qt::AlignCenter);
    boxLayout->addWidget(m_recordingText);
    // Paints the capsule behind the recording text from an event filter, so the box can stay a
    // plain QWidget without a subclass.
    class Capsule : public QObject {
    public:
        using QObject::QObject;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::Paint) {
                auto* w = static_cast<QWidget*>(o);
                QPainter p(w);
                p.setRenderHint(QPainter::Antialiasing);
                // With a pen of 1.5, the stroke reaches 0.75 beyond its path, so an inset of 1
                // keeps it from being cut off at the edge.
                const QRectF r = QRectF(w->rect()).adjusted(1, 1, -1, -1);
                p.setBrush(OrvelColors::withOpacity(OrvelColors::tavimoBlue(), 0.05));
                p.setPen(QPen(OrvelColors::tavimoBlue(), 1.5));
                p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
            }
            // The paint event goes on to the box as usual, and the text, being a child widget, is
            // drawn over the capsule.
            return false;
        }
    };
    m_recordingBox->installEventFilter(new Capsule(m_recordingBox));
    row->addWidget(m_recordingBox);

    // Set: the remove button (hover, optional shortcuts) and the chip.
    m_remove = new SymbolButton(QStringLiteral("xmark.circle.fill"), 13);
    m_remove->hide();
    m_remove->setToolTip(QStringLiteral("Remove shortcut"));
    // Every row has these buttons: their names say whose shortcut they act on.
    m_remove->setAccessibleName(QStringLiteral("Remove %1 shortcut").arg(settings.title));
    row->addWidget(m_remove);
    m_chip = new ShortcutChip(false);
    m_chip->setToolTip(QStringLiteral("Click to change"));
    row->addWidget(m_chip);

    // Not set.
    m_set = new ShortcutChip(true);
    m_set->setText(QStringLiteral("Set\u2026"));
    m_set->setToolTip(QStringLiteral("Click to set a shortcut"));
    m_set->setAccessibleName(QStringLiteral("Set %1 shortcut").arg(settings.title));
    m_setBox = m_set;
    row->addWidget(m_set);

    connect(m_chip, &QAbstractButton::clicked, this, &ShortcutRow::beginRecording);
    connect(m_set, &QAbstractButton::clicked, this, &ShortcutRow::beginRecording);
    connect(m_remove, &QAbstractButton::clicked, this, &ShortcutRow::removeShortcut);
    connect(m_recorder, &HotkeyRecorder::captured, this, &ShortcutRow::recordingCompleted);
    connect(m_recorder, &HotkeyRecorder::cancelled, this, [this] {
        stopRecording();
    });
    // Only the prompt changes here; the recorder is still running and waits for the next press.
    // beginRecording() restores the normal text and colour.
    connect(m_recorder, &HotkeyRecorder::refused, this, [this] {
        m_recordingText->setText(QStringLiteral("In use \u2014 try another"));
        m_recordingText->setColor([] { return OrvelColors::error(); });
    });
    sync();
}

QString ShortcutRow::chipText() const
{
    return m_chip->text();
}

QWidget* ShortcutRow::chip() const
{
    return m_chip;
}

QWidget* ShortcutRow::setButton() const
{
    return m_set;
}

QWidget* ShortcutRow::removeButton() const
{
    return m_remove;
}

double ShortcutRow::removeOpacity() const
{
    // A hidden button counts as fully transparent, whatever value its animation last held.
    return m_remove->isHidden() ? 0 : static_cast<SymbolButton*>(m_remove)->opacity();
}

bool ShortcutRow::showsInUse() const
{
    // Asks for the label's own hidden flag rather than isVisible(), so the answer does not depend
    // on whether the page is on screen.
    return !m_inUse->isHidden();
}

// Derives the whole look of the row from the settings, the recorder and the hover flag. Exactly
// one of the recording box, the chip and the set button is shown: an optional shortcut that is
// switched off, for example, shows the set button unless it is being recorded.
void ShortcutRow::sync()
{
    const SettingsManager& s = SettingsManager::shared();
    const SlotSettings settings = settingsFor(m_slot);
    const bool isSet = !settings.enabled || (s.*settings.enabled)();
    const bool recording = m_recorder->isRecording();
    m_chip->setText(SettingsManager::hotkeyDisplayString((s.*settings.keyCode)(), (s.*settings.modifiers)()));
    m_chip->updateGeometry();
    m_recordingBox->setVisible(recording);
    m_chip->setVisible(!recording && isSet);
    auto* remove = static_cast<SymbolButton*>(m_remove);
    // A change of state removes the button at once, while hovering fades it. The fade starts only
    // when the hover flag differs from the current target, so repeated calls of sync() don't
    // restart it.
    if (recording || !isSet || !settings.setEnabled)
        remove->dismiss();
    else if (m_hovered != (remove->opacityTarget() == 1))
        remove->setShown(m_hovered);
    m_set->setVisible(!recording && !isSet);
    // The warning needs a shortcut that should be active: the main switch is on, the slot is set,
    // nothing is being recorded, and the environment reports a failed grab.
    m_inUse->setVisible(!recording && isSet && s.hotkeyEnabled() && m_env.shortcutGrabFailed
                        && m_env.shortcutGrabFailed(m_slot));
}

void ShortcutRow::beginRecording()
{
    // An earlier refusal may have left its message and error colour in the box.
    m_recordingText->setText(QStringLiteral("Type shortcut\u2026"));
    m_recordingText->setColor([] { return OrvelColors::interactiveText(); });
    // The recorder must start before sync(), which asks it whether to show the recording box.
    m_recorder->start();
    sync();
}

void ShortcutRow::stopRecording()
{
    m_recorder->stop();
    sync();
}

void ShortcutRow::recordingCompleted(uint16_t keyCode, uint64_t modifiers)
{
    // The signal arrives a turn of the event loop after the key press. If the page was hidden or
    // the shortcuts were switched off meanwhile, the late capture must not change the settings.
    if (!m_recorder->isRecording())
        return;
    SettingsManager& s = SettingsManager::shared();
    const SlotSettings settings = settingsFor(m_slot);
    (s.*settings.setKeyCode)(keyCode);
    (s.*settings.setModifiers)(modifiers);
    // Recording a combination for a shortcut that was removed also switches it on again.
    if (settings.setEnabled)
        (s.*settings.setEnabled)(true);
    // Posted after all the values are written, so an observer reads the complete new combination.
    // The stop message follows from stopRecording().
    MessageCenter::defaultCenter().post(HotkeySettingsDidChange{});
    stopRecording();
}

// Removing only clears the enabled flag; the key code and modifiers are not touched here.
void ShortcutRow::removeShortcut()
{
    const SlotSettings settings = settingsFor(m_slot);
    if (!settings.setEnabled)
        return;
    (SettingsManager::shared().*settings.setEnabled)(false);
    MessageCenter::defaultCenter().post(HotkeySettingsDidChange{});
    sync();
}

void ShortcutRow::enterEvent(QEnterEvent*)
{
    // Only the flag is set here; sync() decides whether hovering may show the remove button, which
    // it doesn't during a recording.
    m_hovered = true;
    sync();
}

void ShortcutRow::leaveEvent(QEvent*)
{
    m_hovered = false;
    sync();
}

// MARK: page

ShortcutsPage::ShortcutsPage(const SettingsEnvironment& env, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* top = new OrvelSection;
    m_enable = new SettingsToggleRow(QStringLiteral("Enable global shortcuts"), std::nullopt);
    sectionRow(top, false, m_enable);
    column->addWidget(top);

    m_block = new QWidget;
    auto* blockLayout = new QVBoxLayout(m_block);
    blockLayout->setContentsMargins(0, 0, 0, 0);
    blockLayout->setSpacing(8);
    auto* rows = new OrvelSection;
    // Also the order of the rows on the page. The flag passed to sectionRow() below is false only
    // for drawing, so that test must change if another slot becomes the last one.
    const ShortcutSlot slots[] = {ShortcutSlot::record, ShortcutSlot::pause, ShortcutSlot::restart, ShortcutSlot::drawing};
    for (ShortcutSlot slot : slots) {
        auto* row = new ShortcutRow(env, slot);
        m_rows.push_back(row);
        sectionRow(rows, slot != ShortcutSlot::drawing, row);
    }
    blockLayout->addWidget(rows);
    auto* caption = new SettingsText(QStringLiteral("Click a shortcut to change it \u00b7 Esc cancels"),
                                     OrvelTypography::caption(), [] { return OrvelColors::textSecondary(); });
    caption->setContentsMargins(4, 0, 4, 0);
    blockLayout->addWidget(caption);
    column->addWidget(m_block);

    connect(m_enable, &SettingsToggleRow::toggled, this, [](bool on) { SettingsManager::shared().setHotkeyEnabled(on); });
    SettingsManager& s = SettingsManager::shared();
    // The braced list must deduce a single type, so a signal added here needs the same signature
    // as the others.
    for (auto signal : {&SettingsManager::hotkeyEnabledChanged, &SettingsManager::hotkeyKeyCodeChanged,
                        &SettingsManager::hotkeyModifiersChanged, &SettingsManager::pauseHotkeyEnabledChanged,
                        &SettingsManager::pauseHotkeyKeyCodeChanged, &SettingsManager::pauseHotkeyModifiersChanged,
                        &SettingsManager::restartHotkeyEnabledChanged, &SettingsManager::restartHotkeyKeyCodeChanged,
                        &SettingsManager::restartHotkeyModifiersChanged, &SettingsManager::drawingHotkeyEnabledChanged,
                        &SettingsManager::drawingHotkeyKeyCodeChanged, &SettingsManager::drawingHotkeyModifiersChanged})
        connect(&s, signal, this, &ShortcutsPage::sync);
    // The tray program re-grabs on these messages; a row learns then whether its grab held.
    auto later = [this] { QTimer::singleShot(0, this, &ShortcutsPage::sync); };
    MessageCenter& center = MessageCenter::defaultCenter();
    m_observations.emplace_back(center.observe<HotkeySettingsDidChange>([later](const HotkeySettingsDidChange&) { later(); }));
    // Cancelling with Escape changes no setting and posts only this message, so watching the
    // change message alone would miss it.
    m_observations.emplace_back(center.observe<HotkeyRecordingDidStop>([later](const HotkeyRecordingDidStop&) { later(); }));
    sync();
}

ShortcutsPage::~ShortcutsPage()
{
    // The rows are child widgets, deleted only later by the QWidget destructor, so they can still
    // be used here.
    stopCapture();
}

void ShortcutsPage::stopCapture()
{
    for (ShortcutRow* row : m_rows)
        if (row->isRecording())
            row->stopRecording();
}

// A recorder left running on a hidden page would go on swallowing key presses meant for the rest
// of the application.
void ShortcutsPage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    stopCapture();
}

// Returns null when no row was built for the slot.
ShortcutRow* ShortcutsPage::row(ShortcutSlot slot) const
{
    for (ShortcutRow* row : m_rows)
        if (row->slot() == slot)
            return row;
    return nullptr;
}

void ShortcutsPage::sync()
{
    const bool enabled = SettingsManager::shared().hotkeyEnabled();
    m_enable->setValue(enabled);
    setDimmed(m_block, enabled, 0.45);
    // Ending a recording posts a stop message, which schedules one more sync(). That call finds
    // nothing left to stop, so the two don't keep triggering each other.
    if (!enabled)
        stopCapture();
    for (ShortcutRow* row : m_rows)
        row->sync();
}

} // namespace orvel
