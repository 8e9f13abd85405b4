/*
 * Shows a card that takes a topic and tone, follows the generation and offers the result as the
 * new script. The generator holds the prompt, tone, state and text; the widgets write user input
 * into it and call its methods, and its signals lead back to refresh(), which redraws the card
 * from that state. The three pages are built once and one is visible at a time. Because refresh()
 * and the length limit write into the prompt editor, m_limiting marks those writes so that they
 * are not taken for typing.
 */
#include "teleprompter/ScriptGenerationPanel.h"

#include "core/SettingsManager.h"
#include "design/OrvelButton.h"
#include "design/OrvelChoiceMenu.h"
#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelTypography.h"
#include "design/ReadableInk.h"
#include "teleprompter/AIScriptGenerator.h"
#include "teleprompter/SpokenWordAlignment.h"
#include "teleprompter/TeleprompterButtons.h"
#include "teleprompter/TeleprompterTextEditor.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// The card uses this scheme whatever theme the rest of the program has.
constexpr OrvelScheme dark = OrvelScheme::dark;

// The tone choice on the dark card: a pill like the program's other pickers, the chevron drawn on
// the field in the card's secondary ink, where the stock style drew its arrow in a grey box.
class ToneCombo : public OrvelComboBox {
public:
    using OrvelComboBox::OrvelComboBox;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The base class paints the field first, so the chevron lands on top. In a field 120 wide
        // and 24 high it covers x 104 to 112 and y 8 to 16.
        OrvelComboBox::paintEvent(event);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double side = 8;
        OrvelIcons::paint(p, QStringLiteral("chevron.down"),
                          QRectF(width() - 8 - side, (height() - side) / 2, side, side), OrvelColors::textSecondary(dark));
    }
};

// The standard indeterminate spinner (32 across), drawn at 0.8 about its centre: the scale takes
// no room from the layout, which keeps the full 32. An arc turning once a second.
class Spinner : public QWidget {
public:
    static constexpr double side = 32, scale = 0.8;
    explicit Spinner(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(int(side), int(side));
        auto* timer = new QTimer(this);
        timer->setInterval(50);
        connect(timer, &QTimer::timeout, this, [this] {
            // 18 degrees every 50 ms makes 20 steps for a full turn, which is one second.
            m_angle = (m_angle + 18) % 360;
            update();
        });
        timer->start();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Moves the centre to the origin, scales, and moves it back. The corner at 0 lands at 16 -
        // 0.8 * 16 = 3.2, so the drawing spans 3.2 to 28.8 of the 32.
        p.translate(side / 2, side / 2);
        p.scale(scale, scale);
        p.translate(-side / 2, -side / 2);
        p.setPen(QPen(OrvelColors::textSecondary(dark), 3, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree, counter-clockwise, so the minus sign makes it
        // turn clockwise. The span of 270 leaves a quarter open.
        p.drawArc(QRectF(3, 3, side - 6, side - 6), -m_angle * 16, 270 * 16);
    }

private:
    int m_angle = 0;
};

QLabel* text(const QString& s, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(s, parent);
    label->setFont(font);
    QPalette pal = label->palette();
    // QLabel draws plain text in the palette's WindowText colour, so no style sheet is needed
    // here.
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

// The prompt's count: its digits take one width each, so the figure does not shuffle as it counts
// (the text face's own figures are proportional).
class CounterLabel : public QLabel {
public:
    using QLabel::QLabel;
    static double digitWidth(const QFontMetricsF& metrics)
    {
        double widest = 0;
        for (QChar c = u'0'; c <= u'9'; c = QChar(c.unicode() + 1))
            widest = std::max(widest, metrics.horizontalAdvance(c));
        return widest;
    }
    static double advance(const QFontMetricsF& metrics, QChar c)
    {
        return c.isDigit() ? digitWidth(metrics) : metrics.horizontalAdvance(c);
    }
    // Adds up the same cells that paintEvent() draws, so the text is not cut off. With digits 7
    // wide and a slash of 4, "12/500" needs 5 * 7 + 4 = 39, and 40 with the spare pixel for
    // rounding. QLabel's own hint would use the proportional widths.
    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font());
        double w = 0;
        for (QChar c : text())
            w += advance(metrics, c);
        return QSize(int(std::ceil(w)) + 1, int(std::ceil(metrics.height())));
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        const QFontMetricsF metrics(font());
        const double baseline = (height() - metrics.height()) / 2 + metrics.ascent();
        double x = 0;
        for (QChar c : text()) {
            const double cell = advance(metrics, c);
            // A narrow digit is centred in its cell: a 1 that is 5 wide in a cell of 7 starts 1
            // further right. For other characters the cell is their own width, so the shift is 0.
            p.drawText(QPointF(x + (cell - metrics.horizontalAdvance(c)) / 2, baseline), QString(c));
            x += cell;
        }
    }
};

// The tertiary ink, raised where it must be to read at 4.5:1 on the card.
QColor counterInk()
{
    // These are the two layers paintEvent() fills, so the contrast is worked out against the card
    // as it appears. A change to the fills there has to be made here too.
    const QColor card = ReadableInk::over(OrvelColors::surfaceRaised(dark), OrvelColors::windowBackground(dark),
                                          OrvelColors::surfaceRaised(dark).alphaF());
    return ReadableInk::on(card, OrvelColors::textTertiary(dark));
}

QAbstractButton* textButton(const QString& s, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* b = new QPushButton(s, parent);
    b->setFlat(true);
    b->setFont(font);
    b->setCursor(Qt::PointingHandCursor);
    // HexArgb keeps the colour's alpha, which the plain name() would drop.
    b->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 6px; border-radius: 6px; }"
                                    "QPushButton:hover { background: rgba(255,255,255,0.08); }")
                         .arg(color.name(QColor::HexArgb)));
    return b;
}

// The prompt is a field on a faint tint, its text 8 in from the edges; the result is text alone.
void darkField(QPlainTextEdit* field, bool tinted)
{
    field->setFrameShape(QFrame::NoFrame);
    // The tinted field keeps Qt's default document margin of 4, which with the 4 of padding below
    // makes the 8. The result has neither, so its text lines up with the rest of the column.
    if (!tinted)
        field->document()->setDocumentMargin(0);
    field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %2; border-radius: 6px; "
                                        "color: %1; padding: %3px; }")
                             .arg(OrvelColors::textPrimary(dark).name(),
                                  tinted ? QStringLiteral("rgba(255,255,255,0.05)") : QStringLiteral("transparent"),
                                  tinted ? QStringLiteral("4") : QStringLiteral("0")));
    QPalette pal = field->palette();
    pal.setColor(QPalette::PlaceholderText, OrvelColors::textSecondary(dark));
    pal.setColor(QPalette::Text, OrvelColors::textPrimary(dark));
    field->setPalette(pal);
}

} // namespace

// The generator and the settings are held by reference, so both must outlive the panel.
ScriptGenerationPanel::ScriptGenerationPanel(AIScriptGenerator& generator, SettingsManager& settings, QWidget* parent)
    : QWidget(parent), m_generator(generator), m_settings(settings)
{
    const QColor primary = OrvelColors::textPrimary(dark), secondary = OrvelColors::textSecondary(dark);
    const QFont caption = OrvelTypography::caption(), small = OrvelTypography::captionSmall();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addWidget(text(QStringLiteral("Generate Script"), OrvelTypography::weighted(OrvelTypography::callout(), QFont::DemiBold),
                           primary, this));
    header->addStretch(1);
    // The symbol at the caption-small size it is set in.
    const double closeSide = small.pixelSize();
    // The painter runs long after the constructor has returned, so it captures its colour and size
    // by value.
    auto* close = new TeleprompterBarButton(QSize(22, 22), std::nullopt, [secondary, closeSide](QPainter& p, const QRectF& r) {
        TeleprompterBarButton::paintSymbol(p, r, QStringLiteral("xmark"), closeSide, secondary);
    }, this);
    close->setAccessibleName(QStringLiteral("Close"));
    // The callback is looked up at the click, so it may be set after construction or left empty.
    connect(close, &QAbstractButton::clicked, this, [this] { if (onDismiss) onDismiss(); });
    header->addWidget(close);
    column->addLayout(header);


    // Input.
    auto* input = new QWidget(this);
    auto* in = new QVBoxLayout(input);
    in->setContentsMargins(0, 0, 0, 0);
    in->setSpacing(10);
    auto* toneRow = new QHBoxLayout;
    toneRow->addWidget(text(QStringLiteral("Tone:"), caption, secondary, input));
    m_tone = new ToneCombo(input);
    m_tone->setFont(caption);
    m_tone->setAccessibleName(QStringLiteral("Tone"));
    // The tone is stored as the item's data. The handler below and refresh() go by that value and
    // not by the row, so the order of the items can change.
    for (const auto tone : {AIScriptGenerator::Tone::friendly, AIScriptGenerator::Tone::informative, AIScriptGenerator::Tone::witty})
        m_tone->addItem(AIScriptGenerator::toneLabel(tone), int(tone));
    m_tone->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The right padding of 24 keeps the label clear of the chevron, which ToneCombo draws from 16
    // to 8 before the edge; the style's own arrow is switched off. A content height of 18 with 2
    // of padding above and below is 22, and half of that is the radius of 11.
    m_tone->setStyleSheet(QStringLiteral(
        "QComboBox { color: %1; background: rgba(255,255,255,0.08); border: 1px solid rgba(255,255,255,0.28); "
        "border-radius: 11px; padding: 2px 24px 2px 10px; min-height: 18px; }"
        "QComboBox::drop-down { border: none; background: transparent; width: 18px; }"
        "QComboBox::down-arrow { image: none; }"
        "QComboBox QAbstractItemView { background: #2c2c2e; color: %1; selection-background-color: #2949e5; }")
                              .arg(OrvelColors::textPrimary(dark).name()));
    // Connected after the items are in: adding the first one moves the index from -1 to 0, which
    // would overwrite the tone already chosen in the generator.
    connect(m_tone, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_generator.selectedTone = AIScriptGenerator::Tone(m_tone->itemData(index).toInt());
    });
    toneRow->addWidget(m_tone);
    toneRow->addStretch(1);
    in->addLayout(toneRow);
    m_prompt = new QPlainTextEdit(input);
    m_prompt->setPlaceholderText(QStringLiteral("Describe what you'd like to say..."));
    m_prompt->setFont(caption);
    m_prompt->setFixedHeight(60);
    darkField(m_prompt, true);
    connect(m_prompt, &QPlainTextEdit::textChanged, this, [this] {
        // The text was set by the panel itself, and whoever set it takes care of the rest.
        if (m_limiting)
            return;
        // The order matters. refresh() puts promptText back into the editor when the two differ,
        // so the new text must be stored first, then cut, and only then shown.
        m_generator.promptText = m_prompt->toPlainText();
        limitPromptLength();
        refresh();
    });
    in->addWidget(m_prompt);
    m_error = text(QString(), small, OrvelColors::error(dark), input);
    m_error->setWordWrap(true);
    in->addWidget(m_error);
    m_counter = new CounterLabel(input);
    m_counter->setFont(small);
    {
        QPalette pal = m_counter->palette();
        pal.setColor(QPalette::WindowText, counterInk());
        m_counter->setPalette(pal);
    }
    in->addWidget(m_counter);
    auto* generate = new OrvelButton(OrvelButton::Style::tavimoProminent, QStringLiteral("Generate"), input);
    generate->setLabelFont(OrvelTypography::weighted(caption, QFont::Medium));
    generate->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(generate, &QAbstractButton::clicked, this, [this] { m_generator.generate(); });
    m_generate = generate;
    in->addWidget(generate);
    column->addWidget(input);
    // refresh() picks the page by int(Section), so the indices 0, 1 and 2 must match the enum
    // values for input, progress and result.
    m_pages[0] = input;

    // Progress.
    auto* progress = new QWidget(this);
    auto* pr = new QVBoxLayout(progress);
    pr->setContentsMargins(0, 0, 0, 0);
    pr->setSpacing(10);
    auto* spinner = new Spinner(progress);
    pr->addWidget(spinner, 0, Qt::AlignHCenter);
    pr->addWidget(text(QStringLiteral("Generating script..."), caption, secondary, progress), 0, Qt::AlignHCenter);
    auto* stop = textButton(QStringLiteral("Stop"), caption, primary, progress);
    connect(stop, &QAbstractButton::clicked, this, &ScriptGenerationPanel::stopGeneration);
    pr->addWidget(stop, 0, Qt::AlignHCenter);
    column->addWidget(progress);
    m_pages[1] = progress;

    // Result.
    auto* result = new QWidget(this);
    auto* re = new QVBoxLayout(result);
    re->setContentsMargins(0, 0, 0, 0);
    re->setSpacing(10);
    auto* done = new QHBoxLayout;
    done->setSpacing(6);
    auto* check = new QLabel(result);
    check->setPixmap(OrvelIcons::pixmap(QStringLiteral("checkmark.circle.fill"), caption.pixelSize(), OrvelColors::success(dark),
                                        devicePixelRatioF()));
    done->addWidget(check);
    done->addWidget(text(QStringLiteral("Script generated!"), OrvelTypography::weighted(caption, QFont::Medium),
                         OrvelColors::success(dark), result));
    done->addStretch(1);
    re->addLayout(done);
    m_result = new QPlainTextEdit(result);
    m_result->setReadOnly(true);
    m_result->setFont(small);
    m_result->setMaximumHeight(100);
    darkField(m_result, false);
    re->addWidget(m_result);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto* remove = textButton(QStringLiteral("Delete"), caption, OrvelColors::error(dark), result);
    connect(remove, &QAbstractButton::clicked, this, &ScriptGenerationPanel::discardScript);
    auto* again = textButton(QStringLiteral("Regenerate"), caption, primary, result);
    // Runs again with the prompt and tone now in the generator. A successful start clears the old
    // text and shows the progress page.
    connect(again, &QAbstractButton::clicked, this, [this] { m_generator.generate(); });
    auto* use = new OrvelButton(OrvelButton::Style::tavimoProminent, QStringLiteral("Use Script"), result);
    use->setLabelFont(OrvelTypography::weighted(caption, QFont::Medium));
    connect(use, &QAbstractButton::clicked, this, &ScriptGenerationPanel::useScript);
    buttons->addStretch(1);
    buttons->addWidget(remove);
    buttons->addWidget(again);
    buttons->addWidget(use);
    buttons->addStretch(1);
    re->addLayout(buttons);
    column->addWidget(result);
    m_pages[2] = result;

    // Connected last, because refresh() touches the widgets of all three pages. The call after it
    // shows a generation that was already running or finished before the panel opened.
    connect(&m_generator, &AIScriptGenerator::stateChanged, this, &ScriptGenerationPanel::refresh);
    connect(&m_generator, &AIScriptGenerator::generatedTextChanged, this, &ScriptGenerationPanel::refresh);
    refresh();
}

ScriptGenerationPanel::Section ScriptGenerationPanel::section() const
{
    return m_section;
}

void ScriptGenerationPanel::limitPromptLength()
{
    const QString prompt = m_generator.promptText;
    // size() counts UTF-16 units and is quick to read. A character takes at least one unit, so a
    // short enough size settles it without counting; a longer one may still fit, as many emoji
    // take two units or more.
    if (prompt.size() <= promptCharLimit || alignment::characterCount(prompt) <= promptCharLimit)
        return;
    m_generator.promptText = TeleprompterTextEditor::cutToCharacters(prompt, promptCharLimit);
    // setPlainText() emits textChanged before it returns, which would enter this method again by
    // way of the handler. It also moves the cursor to the start, so the cursor is put back at the
    // end where typing goes on.
    m_limiting = true;
    m_prompt->setPlainText(m_generator.promptText);
    m_prompt->moveCursor(QTextCursor::End);
    m_limiting = false;
}

void ScriptGenerationPanel::stopGeneration()
{
    // The state goes to idle and the input page returns with the prompt intact. Text received so
    // far stays in the generator, out of sight, until the next generation clears it.
    m_generator.stop();
}

void ScriptGenerationPanel::discardScript()
{
    m_generator.discard();
    m_limiting = true;
    m_prompt->clear();
    m_limiting = false;
    // The refreshes set off inside discard() still saw the old prompt, and none happen if neither
    // state nor text changed. This one brings the counter and the Generate button up to date.
    refresh();
}

void ScriptGenerationPanel::useScript()
{
    // The currentScript callback, when set, takes the place of the stored setting, as setScript
    // does in replaceScript().
    const QString current = currentScript ? currentScript() : m_settings.teleprompterText();
    if (!current.isEmpty()) {
        // While a question is still open, another click does not ask a second time.
        if (m_question)
            return;
        // The question is put on the window, not on the panel, so the panel may be gone when it is
        // answered. The guarded pointer is then null and nothing is replaced.
        QPointer<ScriptGenerationPanel> self(this);
        m_question = ConfirmationCard::ask(window(), QStringLiteral("Replace current script?"),
                                           QStringLiteral("Your current script will be replaced with the generated one."),
                                           {{QStringLiteral("Cancel"), ConfirmationCard::Role::cancel, {}},
                                            {QStringLiteral("Replace"), ConfirmationCard::Role::destructive, [self] {
                                                 if (self)
                                                     self->replaceScript();
                                             }}});
        return;
    }
    replaceScript();
}

void ScriptGenerationPanel::replaceScript()
{
    if (setScript)
        setScript(m_generator.generatedText());
    else
        m_settings.setTeleprompterText(m_generator.generatedText());
    // Comes last, so nothing in this method touches the panel after the owner has been told to
    // close it.
    if (onDismiss)
        onDismiss();
}

void ScriptGenerationPanel::refresh()
{
    using State = AIScriptGenerator::State;
    const State state = m_generator.state();
    // Only the state's section is laid out, so the card is as tall as what it shows.
    m_section = state == State::generating ? Section::progress : state == State::success ? Section::result : Section::input;
    for (int i = 0; i < 3; ++i)
        m_pages[i]->setVisible(i == int(m_section));
    // Written only when different: setting the same text again would move the cursor to the start
    // at each keystroke. A difference arises when the prompt was changed outside the editor.
    if (m_prompt->toPlainText() != m_generator.promptText) {
        m_limiting = true;
        m_prompt->setPlainText(m_generator.promptText);
        m_limiting = false;
    }
    // If the index changes, the combo's handler writes the same tone back, so this does not loop.
    m_tone->setCurrentIndex(m_tone->findData(int(m_generator.selectedTone)));
    m_error->setVisible(state == State::error);
    m_error->setText(m_generator.errorMessage());
    const QString prompt = m_generator.promptText;
    m_counter->setVisible(!prompt.isEmpty());
    m_counter->setText(QStringLiteral("%1/%2").arg(alignment::characterCount(prompt)).arg(promptCharLimit));
    // A prompt of blanks alone still shows its count but cannot be sent.
    m_generate->setEnabled(!prompt.trimmed().isEmpty());
    m_result->setVisible(!m_generator.generatedText().isEmpty());
    // Left alone when equal, so a refresh for another reason keeps the reader's scroll position
    // and selection.
    if (m_result->toPlainText() != m_generator.generatedText())
        m_result->setPlainText(m_generator.generatedText());
    // Switching pages changes the height the card wants. The layout is told first, then the owner,
    // who may need to resize or move the card.
    updateGeometry();
    if (onLayoutChanged)
        onLayoutChanged();
}

void ScriptGenerationPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 12, 12);
    // The opaque ground goes first, since the raised surface above it is treated as translucent,
    // as counterInk() does.
    p.fillPath(card, OrvelColors::windowBackground(dark));
    p.fillPath(card, OrvelColors::surfaceRaised(dark));
}

} // namespace orvel
