/*
 * Builds and runs the teleprompter's bottom bar: speed controls and microphone bars on the left,
 * transport buttons in the centre, script writer and text size on the right. Clicks either write
 * to the settings or call a callback supplied by the owner. Changed settings come back as signals
 * that lead to refresh, which derives the look of the controls from the settings, the engine and
 * the state last passed to setState. Microphone levels take a shorter path from the engine
 * straight to the bars, which ease towards them on their own timer.
 */
#include "teleprompter/TeleprompterControlBar.h"

#include "core/SettingsManager.h"
#include "design/OrvelColors.h"
#include "design/ReadableInk.h"
#include "design/OrvelTokens.h"
#include "design/OrvelTypography.h"
#include "teleprompter/TeleprompterButtons.h"
#include "teleprompter/TeleprompterSpeechEngine.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QActionGroup>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// Used both to paint the bar and to compute the ground that inks are measured against; separate
// values would make the contrast sums disagree with the picture.
constexpr double barTint = 0.05;

// This is the order of the speed menu. The two automatic choices must stay ahead of slowest,
// because the menu puts its separator just before that entry.
constexpr TeleprompterSpeedChoice allChoices[] = {
    TeleprompterSpeedChoice::autoScroll, TeleprompterSpeedChoice::whenTalking, TeleprompterSpeedChoice::slowest,
    TeleprompterSpeedChoice::slower,     TeleprompterSpeedChoice::slow,        TeleprompterSpeedChoice::medium,
    TeleprompterSpeedChoice::fast};

QColor secondary() { return OrvelColors::textSecondary(); }

// Text on a grey pill of the bar reads on the pill as painted, pressed included: the bar's own
// tint over the window, the pill's grey over that, the press highlight over both. Moved away from
// the pressed ground, an ink reads on the lighter ones too.
// The bar as painted: its tint over the window.
QColor barGround() { return ReadableInk::over(OrvelColors::textPrimary(), OrvelColors::windowBackground(), barTint); }

QColor readableOnPill(const QColor& ink)
{
    const QColor bar = barGround();
    const QColor grey = OrvelColors::surfaceInactive();
    // The grey's own alpha says how much of the bar shows through it, so a translucent grey gives
    // a different ground from an opaque one.
    const QColor pill = ReadableInk::over(grey, bar, grey.alphaF());
    const QColor pressed = ReadableInk::over(OrvelColors::textPrimary(), pill, OrvelHighlight::pressed);
    // The ink is adjusted for the resting pill first, and the result is then adjusted again for
    // the pressed one.
    return ReadableInk::on(pressed, ReadableInk::on(pill, ink));
}

} // namespace

// MARK: microphone bars

namespace {
// The bars follow the level with an ease-out of 0.12 s.
const OrvelAnimation& levelEasing()
{
    // Built at the first call rather than at program start, then shared by the bars.
    static const OrvelAnimation a{120, QEasingCurve(QEasingCurve::OutQuad)};
    return a;
}
} // namespace

MicLevelBars::MicLevelBars(QWidget* parent) : QWidget(parent)
{
    // The width is a left inset of 4, three bars of 3 and two gaps of 2, 17 in all. Painting steps
    // by 5 from x = 4, so the third bar covers 14 to 17 and ends at the edge.
    setFixedSize(4 + 3 * 3 + 2 * 2, 16);
    // Clicks on the bars go to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // With no levels yet the bars start at their resting heights of 3, 4.2 and 3.
    for (int i = 0; i < 3; ++i)
        m_heights.emplace_back(levelEasing(), micBarHeight(i, {}));
    m_tick.setInterval(16);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        // The repaint is requested before the test for movement, so the final height is still
        // drawn on the tick that stops the timer.
        update();
        if (std::none_of(m_heights.begin(), m_heights.end(), [](const EasedValue& h) { return h.isMoving(); }))
            m_tick.stop();
    });
}

// New targets may arrive while the bars are still moving. The timer is started only when idle,
// since restarting it on each call could put off its next tick.
void MicLevelBars::setLevels(const std::vector<double>& levels, bool active)
{
    m_levels = levels;
    m_active = active;
    for (int i = 0; i < 3; ++i)
        m_heights[size_t(i)].setTarget(micBarHeight(i, m_levels));
    update();
    if (!m_tick.isActive())
        m_tick.start();
}

double MicLevelBars::shownBarHeight(int index) const
{
    return m_heights[size_t(std::clamp(index, 0, 2))].value();
}

// The bars show the last three levels, oldest on the left; a bar without a level yet rests at 0.3.
// A level is tripled, capped at 1 and mapped onto 0.3 to 1, so anything from a third up is full
// height. A level of 0.2 gives 0.6 * 0.7 + 0.3 = 0.72, which is 10.08 on the middle bar. No bar
// falls below 3, its own width.
double MicLevelBars::micBarHeight(int index, const std::vector<double>& levels)
{
    const int n = int(levels.size());
    const int p = n - 3 + index;
    const double v = (p < 0 || p >= n) ? 0.3 : std::min(levels[size_t(p)] * 3, 1.0) * 0.7 + 0.3;
    static constexpr double maxima[] = {8, 14, 10};
    return std::max(v * maxima[std::clamp(index, 0, 2)], 3.0);
}

void MicLevelBars::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Listening, the bars are the accent lightened until they stand out from the bar at 3:1 (the
    // plain accent reads at 2.2:1 on the dark bar); idle, they are a quiet grey.
    const QColor color = m_active ? ReadableInk::on(barGround(), OrvelColors::tavimoBlue(), 3.0)
                                  : OrvelColors::withOpacity(secondary(), 0.45);
    for (int i = 0; i < 3; ++i) {
        const double h = shownBarHeight(i);
        QPainterPath bar;
        // Bars grow from the middle both ways; the tallest, 14, leaves 1 above and below in the
        // height of 16.
        bar.addRoundedRect(QRectF(4 + i * 5, (height() - h) / 2, 3, h), 1.5, 1.5);
        p.fillPath(bar, color);
    }
}

// MARK: bar

TeleprompterControlBar::TeleprompterControlBar(SettingsManager& settings, TeleprompterSpeechEngine& engine,
                                               QWidget* parent)
    : QWidget(parent), m_settings(settings), m_engine(engine)
{
    // Together with the fixed height of 50 set below, the top margin of 4 and bottom margin of 12
    // leave 34, exactly the height of the buttons.
    setContentsMargins(20, 4, 20, 12);
    // A function rather than a colour, so the grey is looked up again at each painting.
    const auto fill = std::optional<std::function<QColor()>>([] { return OrvelColors::surfaceInactive(); });
    // The symbol is captured by value because the painter outlives this call. The buttons start as
    // children of the bar; the two for stepping lines move into the centre group below.
    auto symbolButton = [this](const QString& symbol, const QString& tip) {
        auto* b = new TeleprompterBarButton(QSize(22, 34), std::nullopt,
                                            [symbol](QPainter& p, const QRectF& r) {
                                                TeleprompterBarButton::paintSymbol(p, r, symbol, 10, secondary());
                                            },
                                            this);
        b->setToolTip(tip);
        return b;
    };
    m_minus = symbolButton(QStringLiteral("minus"), QStringLiteral("Slower"));
    m_plus = symbolButton(QStringLiteral("plus"), QStringLiteral("Faster"));
    connect(m_minus, &QAbstractButton::clicked, this, [this] { adjustScrollSpeed(-1); });
    connect(m_plus, &QAbstractButton::clicked, this, [this] { adjustScrollSpeed(+1); });

    // The content stays empty here; refresh supplies it at the end of the constructor and again
    // whenever the label changes.
    m_speed = new TeleprompterBarButton(QSize(100, 34), fill, {}, this);
    m_speed->setToolTip(QStringLiteral("Scroll speed"));
    connect(m_speed, &QAbstractButton::clicked, this, &TeleprompterControlBar::showSpeedMenu);

    m_bars = new MicLevelBars(this);

    // The centre group is left out of the row layout and positioned by placeCentre, so the unequal
    // widths of the left and right groups do not push it off the middle.
    m_centre = new QWidget(this);
    auto* centre = new QHBoxLayout(m_centre);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setSpacing(10);
    m_back = symbolButton(QStringLiteral("backward.end.fill"), QStringLiteral("Back a line"));
    m_forward = symbolButton(QStringLiteral("forward.end.fill"), QStringLiteral("Forward a line"));
    m_back->setParent(m_centre);
    m_forward->setParent(m_centre);
    m_play = new TeleprompterBarButton(QSize(34, 34), fill, {}, m_centre);
    centre->addWidget(m_back);
    centre->addWidget(m_play);
    centre->addWidget(m_forward);
    // The callback is tested at the click, not here, so the owner can assign it after construction
    // or leave it unset.
    connect(m_back, &QAbstractButton::clicked, this, [this] { if (onStepLine) onStepLine(-1); });
    connect(m_forward, &QAbstractButton::clicked, this, [this] { if (onStepLine) onStepLine(+1); });
    connect(m_play, &QAbstractButton::clicked, this, [this] { if (onPlayPause) onPlayPause(); });

    // The painter reads m_writerOpen through this, so a change of that flag needs a repaint but no
    // new content.
    m_writer = new TeleprompterBarButton(QSize(28, 34), std::nullopt,
                                         [this](QPainter& p, const QRectF& r) {
                                             TeleprompterBarButton::paintSymbol(
                                                 p, r, QStringLiteral("bolt.fill"), 14,
                                                 m_writerOpen ? OrvelColors::textPrimary() : secondary());
                                         },
                                         this);
    m_writer->setToolTip(QStringLiteral("Generate script with AI"));
    connect(m_writer, &QAbstractButton::clicked, this, [this] { if (onToggleScriptWriter) onToggleScriptWriter(); });

    // The width adds up padding 16, symbol 12, gap 3, chevron 7 and padding 16, 54 in all. The
    // chevron is drawn at x + 15, past the symbol and the gap; the two places must change
    // together.
    m_textSize = new TeleprompterBarButton(QSize(16 + 12 + 3 + 7 + 16, 34), fill,
                                           [](QPainter& p, const QRectF& r) {
                                               const double x = r.left() + 16;
                                               TeleprompterBarButton::paintSymbol(
                                                   p, QRectF(x, r.top(), 12, r.height()),
                                                   QStringLiteral("textformat.size"), 12, OrvelColors::textPrimary());
                                               TeleprompterBarButton::paintSymbol(
                                                   p, QRectF(x + 15, r.top(), 7, r.height()),
                                                   QStringLiteral("chevron.down"), 7, secondary());
                                           },
                                           this);
    m_textSize->setToolTip(QStringLiteral("Text size & font"));
    connect(m_textSize, &QAbstractButton::clicked, this, [this] { if (onToggleTextSize) onToggleTextSize(); });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* stepper = new QHBoxLayout;
    stepper->setContentsMargins(0, 0, 0, 0);
    stepper->setSpacing(4);
    stepper->addWidget(m_minus);
    stepper->addWidget(m_speed);
    stepper->addWidget(m_plus);
    row->addLayout(stepper);
    row->addWidget(m_bars);
    // The stretch sends the writer and text size buttons to the right edge and leaves the middle
    // free for the centre group.
    row->addStretch(1);
    row->addWidget(m_writer);
    row->addWidget(m_textSize);
    setFixedHeight(4 + 34 + 4 + 8);

    // Looping over the signals in one braced list works because they share one member function
    // type; a signal with other parameters needs its own connect.
    for (auto signal : {&SettingsManager::teleprompterListeningModeChanged, &SettingsManager::teleprompterScrollSpeedChanged,
                        &SettingsManager::teleprompterSpeechLocaleChanged, &SettingsManager::teleprompterTextChanged})
        connect(&m_settings, signal, this, &TeleprompterControlBar::refresh);
    // Levels update the bars alone, which avoids measuring text and placing the centre group for
    // each new reading.
    connect(&m_engine, &TeleprompterSpeechEngine::audioLevelsChanged, this, [this] {
        m_bars->setLevels(m_engine.audioLevels(), m_engine.isListening());
    });
    // Starting or stopping to listen changes the bars' colour even when no new level arrives.
    connect(&m_engine, &TeleprompterSpeechEngine::isListeningChanged, this, [this] {
        m_bars->setLevels(m_engine.audioLevels(), m_engine.isListening());
    });
    // This comes last because refresh uses the widgets created above and gives the speed and play
    // buttons their first content.
    refresh();
}

QString TeleprompterControlBar::menuTitle(TeleprompterSpeedChoice choice)
{
    switch (choice) {
    case TeleprompterSpeedChoice::autoScroll: return QStringLiteral("Auto (follow words)");
    case TeleprompterSpeedChoice::whenTalking: return QStringLiteral("Auto (while talking)");
    case TeleprompterSpeedChoice::slowest: return QStringLiteral("0.5\u00d7 Slowest");
    case TeleprompterSpeedChoice::slower: return QStringLiteral("0.75\u00d7 Slower");
    case TeleprompterSpeedChoice::slow: return QStringLiteral("1\u00d7 Slow");
    case TeleprompterSpeedChoice::medium: return QStringLiteral("2\u00d7 Medium");
    case TeleprompterSpeedChoice::fast: return QStringLiteral("3\u00d7 Fast");
    }
    return {};
}

// Both automatic choices shorten to "Auto", so the button alone does not tell them apart; its
// accessible name uses menuTitle, which does.
QString TeleprompterControlBar::shortLabel(TeleprompterSpeedChoice choice)
{
    switch (choice) {
    case TeleprompterSpeedChoice::autoScroll:
    case TeleprompterSpeedChoice::whenTalking: return QStringLiteral("Auto");
    case TeleprompterSpeedChoice::slowest: return QStringLiteral("0.5\u00d7");
    case TeleprompterSpeedChoice::slower: return QStringLiteral("0.75\u00d7");
    case TeleprompterSpeedChoice::slow: return QStringLiteral("1\u00d7");
    case TeleprompterSpeedChoice::medium: return QStringLiteral("2\u00d7");
    case TeleprompterSpeedChoice::fast: return QStringLiteral("3\u00d7");
    }
    return {};
}

QString TeleprompterControlBar::speedLabel() const
{
    return shortLabel(speedChoiceFor(m_settings.teleprompterListeningMode(), m_settings.teleprompterScrollSpeed()));
}

// From an automatic mode, a step first switches to classic and then counts from the stored speed:
// with 3 stored, minus gives 2. At a stored 5, plus still leaves the automatic mode although the
// speed stays at 5. The remembered earlier mode is cleared with that switch, because the user has
// now picked a mode by hand.
void TeleprompterControlBar::adjustScrollSpeed(int step)
{
    if (m_settings.teleprompterListeningMode() != TeleprompterListeningMode::classic) {
        if (m_settings.teleprompterModeBeforeAutoFallback())
            m_settings.setTeleprompterModeBeforeAutoFallback(std::nullopt);
        m_settings.setTeleprompterListeningMode(TeleprompterListeningMode::classic);
    }
    m_settings.setTeleprompterScrollSpeed(std::clamp(m_settings.teleprompterScrollSpeed() + step, 1, 5));
}

// The remembered earlier mode is cleared whichever choice is made, even if the mode is classic
// already. Choosing an automatic mode leaves the stored speed untouched, so a later step with plus
// or minus starts from it.
void TeleprompterControlBar::applySpeedChoice(TeleprompterSpeedChoice choice)
{
    if (m_settings.teleprompterModeBeforeAutoFallback())
        m_settings.setTeleprompterModeBeforeAutoFallback(std::nullopt);
    switch (choice) {
    case TeleprompterSpeedChoice::autoScroll:
        m_settings.setTeleprompterListeningMode(TeleprompterListeningMode::wordTracking);
        return;
    case TeleprompterSpeedChoice::whenTalking:
        m_settings.setTeleprompterListeningMode(TeleprompterListeningMode::silencePaused);
        return;
    default: break;
    }
    m_settings.setTeleprompterListeningMode(TeleprompterListeningMode::classic);
    // This needs the choices from slowest to fast to be consecutive in the enumeration: slowest
    // then gives 1 and fast gives 5, the same range that adjustScrollSpeed clamps to.
    m_settings.setTeleprompterScrollSpeed(int(choice) - int(TeleprompterSpeedChoice::slowest) + 1);
}

// Writing the setting is enough, since its change signal leads back to refresh.
void TeleprompterControlBar::selectSpeechLocale(const QString& identifier)
{
    m_settings.setTeleprompterSpeechLocale(identifier);
}

QStringList TeleprompterControlBar::speechLanguageIdentifiers() const
{
    // The on-device recogniser has one model, for American English.
    QStringList identifiers;
    // A language is listed only if the factory is set and returns a recogniser for it, so the list
    // may be empty.
    for (const QString& id : {QStringLiteral("en_US")})
        if (m_engine.recognizerFactory && m_engine.recognizerFactory(id))
            identifiers << id;
    // The sort goes by QLocale's English language names, not the native names shown in the menu.
    // Identifiers of one language, such as en_US and en_GB, compare equal, and the stable sort
    // keeps them in their listed order.
    std::stable_sort(identifiers.begin(), identifiers.end(), [](const QString& a, const QString& b) {
        const QString ka = QLocale::system().languageToString(QLocale(a).language());
        const QString kb = QLocale::system().languageToString(QLocale(b).language());
        return ka < kb;
    });
    return identifiers;
}

// Accepts both "de-DE" and "de_DE" and gives "Deutsch". An identifier that QLocale does not know
// becomes the C locale and is returned as it stands, so the menu still has something to show. The
// replacement works on a copy.
QString TeleprompterControlBar::languageName(const QString& identifier)
{
    const QLocale locale(QString(identifier).replace(QLatin1Char('-'), QLatin1Char('_')));
    if (locale.language() == QLocale::C || identifier.isEmpty())
        return identifier;
    const QString name = locale.nativeLanguageName();
    return name.isEmpty() ? identifier : name;
}

QString TeleprompterControlBar::currentLanguageName() const
{
    return languageName(m_settings.teleprompterSpeechLocale());
}

// The menu is built anew for each opening, so its marks reflect the settings at that moment. The
// parent owns it, and the action groups belong to the menus, so they go with it.
QMenu* TeleprompterControlBar::buildSpeedMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    // One choice at a time: the menu marks the current one. A separator parts the two automatic
    // choices from the fixed speeds.
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    const TeleprompterSpeedChoice current =
        speedChoiceFor(m_settings.teleprompterListeningMode(), m_settings.teleprompterScrollSpeed());
    for (const TeleprompterSpeedChoice choice : allChoices) {
        if (choice == TeleprompterSpeedChoice::slowest)
            menu->addSeparator();
        QAction* action = menu->addAction(menuTitle(choice));
        action->setCheckable(true);
        group->addAction(action);
        // Setting the mark emits toggled but not triggered, so building the menu does not apply a
        // choice.
        action->setChecked(choice == current);
        QPointer<TeleprompterControlBar> self(this);
        connect(action, &QAction::triggered, this, [self, choice] {
            if (self)
                self->applySpeedChoice(choice);
        });
    }
    // Languages are offered only outside classic mode. If no recogniser is available the submenu
    // is still added, without entries, and its title still names the current language.
    if (m_settings.teleprompterListeningMode() != TeleprompterListeningMode::classic) {
        menu->addSeparator();
        QMenu* languages = menu->addMenu(QStringLiteral("Language: ") + currentLanguageName());
        // One language at a time, marked as the speed is (a lone checkable action draws a box).
        auto* languageGroup = new QActionGroup(languages);
        languageGroup->setExclusive(true);
        for (const QString& id : speechLanguageIdentifiers()) {
            QAction* action = languages->addAction(languageName(id));
            action->setCheckable(true);
            languageGroup->addAction(action);
            action->setChecked(id == m_settings.teleprompterSpeechLocale());
            connect(action, &QAction::triggered, this, [this, id] { selectSpeechLocale(id); });
        }
    }
    return menu;
}

void TeleprompterControlBar::showSpeedMenu()
{
    // The callback runs before the menu is built, so a setting it changes is already reflected in
    // the marks.
    if (onSpeedMenuOpening)
        onSpeedMenuOpening();
    QMenu* menu = buildSpeedMenu(this);
    // popup returns at once while the menu stays open, so the menu lives on the heap and deletes
    // itself on closing; otherwise closed menus would pile up under the bar.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    m_openMenu = menu;
    menu->popup(m_speed->mapToGlobal(QPoint(0, m_speed->height() + 6)));
}

// The three values are stored before the single refresh, so the controls are not shown in a
// mixture of old and new state.
void TeleprompterControlBar::setState(TeleprompterState state, bool isPlaying, bool writerOpen)
{
    m_state = state;
    m_isPlaying = isPlaying;
    m_writerOpen = writerOpen;
    refresh();
}

// Recomputes the controls from scratch instead of applying differences, so it can be called at any
// time after the widgets exist and in any order of changes. It must not write settings whose
// signals lead back here, or it would call itself.
void TeleprompterControlBar::refresh()
{
    const TeleprompterListeningMode mode = m_settings.teleprompterListeningMode();
    const int speed = m_settings.teleprompterScrollSpeed();
    const bool classic = mode == TeleprompterListeningMode::classic;
    // The ends of the range block a button in classic mode alone. In the automatic modes both stay
    // enabled, even at speed 1 or 5, because a click there also switches to classic.
    m_minus->setEnabled(!(classic && speed < 2));
    m_plus->setEnabled(!(classic && speed >= 5));

    // Speed button: "Speed", the choice's short label in blue, a chevron; read out with the
    // choice in full.
    const QString label = speedLabel();
    // Set after the constructor's tooltip, which had already made "Scroll speed" the name; a later
    // tooltip change would replace this text.
    m_speed->setAccessibleName(QStringLiteral("Scroll speed: ")
                               + menuTitle(speedChoiceFor(mode, speed)));
    const QFont caption = OrvelTypography::caption();
    const QFont bold = OrvelTypography::weighted(caption, QFont::DemiBold);
    const double wSpeed = QFontMetricsF(caption).horizontalAdvance(QStringLiteral("Speed"));
    const double wLabel = QFontMetricsF(bold).horizontalAdvance(label);
    // The button keeps the width of its widest label, its words centred, so that the plus button
    // beside it stays where the last click found it whichever speed that click chose.
    double wWidest = 0;
    for (const TeleprompterSpeedChoice choice : allChoices)
        wWidest = std::max(wWidest, QFontMetricsF(bold).horizontalAdvance(shortLabel(choice)));
    // The sum is padding, "Speed", gap, widest label, gap, chevron and padding. Rounding up keeps
    // fractional text widths from being cut: 34.2 and 31.5 give 114.7, so the button is 115 wide.
    static_cast<TeleprompterBarButton*>(m_speed)->setPreferredSize(QSize(int(std::ceil(16 + wSpeed + 5 + wWidest + 5 + 7 + 16)), 34));
    // The fonts, widths and label are copied into the painter because it runs after refresh has
    // returned. Colours are looked up inside it instead, so a change of appearance needs only a
    // repaint.
    static_cast<TeleprompterBarButton*>(m_speed)->setContent([=](QPainter& p, const QRectF& r) {
        // Half the unused label width goes on the left: with a widest label of 32 and a current
        // one of 20, the words start 6 further in.
        double x = r.left() + 16 + (wWidest - wLabel) / 2;
        p.setFont(caption);
        p.setPen(readableOnPill(secondary()));
        // The extra 1 gives the text room where its measured width and its drawn width round
        // differently.
        p.drawText(QRectF(x, r.top(), wSpeed + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Speed"));
        x += wSpeed + 5;
        p.setFont(bold);
        // The accent, deepened (light) or lightened (dark) until it reads.
        p.setPen(readableOnPill(OrvelAppearance::current() == OrvelScheme::dark ? OrvelColors::interactiveText()
                                                                                : OrvelColors::tavimoBlue()));
        p.drawText(QRectF(x, r.top(), wLabel + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
        x += wLabel + 5;
        TeleprompterBarButton::paintSymbol(p, QRectF(x, r.top(), 7, r.height()), QStringLiteral("chevron.down"), 7,
                                           secondary());
    });

    const bool live = m_state == TeleprompterState::rehearsing || m_state == TeleprompterState::reading;
    // Classic mode scrolls at a fixed speed, so the bars show only in the two automatic modes,
    // while rehearsing or reading.
    m_bars->setVisible(live && !classic);
    m_bars->setLevels(m_engine.audioLevels(), m_engine.isListening());

    // Centre: play alone in word tracking while editing or previewing, nothing while reading.
    const bool wordTracking = mode == TeleprompterListeningMode::wordTracking;
    const bool editing = m_state == TeleprompterState::editing;
    const bool rehearsing = m_state == TeleprompterState::rehearsing;
    m_back->setVisible(!wordTracking);
    m_forward->setVisible(!wordTracking);
    // There is no running text to step through while editing, so the line buttons stay visible but
    // disabled outside word tracking.
    m_back->setEnabled(!editing);
    m_forward->setEnabled(!editing);
    m_play->setVisible(!wordTracking || editing || rehearsing);
    // Rehearsing is tested first, so a preview shows stop even while it is playing; the tooltip
    // below follows the same order.
    const QString playSymbol = rehearsing ? QStringLiteral("stop.fill")
                               : m_isPlaying ? QStringLiteral("pause.fill")
                                             : QStringLiteral("play.fill");
    static_cast<TeleprompterBarButton*>(m_play)->setContent([playSymbol](QPainter& p, const QRectF& r) {
        TeleprompterBarButton::paintSymbol(p, r, playSymbol, 11, OrvelColors::textPrimary());
    });
    if (editing) {
        m_play->setToolTip(QStringLiteral("Preview the teleprompter"));
        // The callback's text is preferred over the stored one, and a script of nothing but white
        // space counts as empty and disables the preview.
        const QString script = currentScript ? currentScript() : m_settings.teleprompterText();
        m_play->setEnabled(!script.trimmed().isEmpty());
    } else {
        m_play->setToolTip(rehearsing ? QStringLiteral("Stop preview")
                                      : m_isPlaying ? QStringLiteral("Pause") : QStringLiteral("Play"));
        // Needed to undo the disabling above once editing ends.
        m_play->setEnabled(true);
    }
    static_cast<TeleprompterBarButton*>(m_play)->setDisabledOpacity(OrvelHighlight::disabledOpacity);
    // Without the isWriterAvailable callback the button stays hidden.
    m_writer->setVisible(editing && isWriterAvailable && isWriterAvailable());
    // Opening or closing the writer changes just the symbol's colour, which the button cannot
    // notice by itself, so it is asked to repaint.
    m_writer->update();
    m_centre->adjustSize();
    // The buttons shown or hidden above change the group's width, so it has to be placed again
    // after them.
    placeCentre();
    update();
}

void TeleprompterControlBar::placeCentre()
{
    m_centre->adjustSize();
    const QRect inner = contentsRect();
    // QRect::center rounds down for even widths, and the 1 makes up for it. With contents from 20
    // to 419 the centre is 219; a group 100 wide goes to 219 - 50 + 1 = 170, leaving 150 on both
    // sides.
    m_centre->move(inner.center().x() - m_centre->width() / 2 + 1, inner.top() + (inner.height() - m_centre->height()) / 2);
    // The group may overlap the row's widgets in a narrow bar; raised, it is drawn above them and
    // gets the clicks.
    m_centre->raise();
}

void TeleprompterControlBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // No layout manages the centre group, so it would keep its old place if it were not moved
    // here.
    placeCentre();
}

void TeleprompterControlBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath background;
    // The ground stops 8 above the widget's bottom edge, so its height is 42 and the 34 high
    // buttons, starting at 4, have 4 free above and below. At the sides it reaches 4 beyond the
    // contents.
    background.addRoundedRect(QRectF(rect()).adjusted(16, 0, -16, -8), 12, 12);
    p.fillPath(background, OrvelColors::withOpacity(OrvelColors::textPrimary(), barTint));
}

} // namespace orvel
