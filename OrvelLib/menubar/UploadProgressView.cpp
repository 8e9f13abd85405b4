/*
 * Draws the upload card and the waiting line from a model's state. The constructor runs build once
 * to create the widgets, and refresh then only fills in texts and shows or hides parts, so build
 * has to come before the first refresh. Each changed() of the model brings a full refresh, which
 * maps the current task to title, symbol and visible controls through the static text helpers.
 * What goes back to the model is Cancel, through its cancelUpload function.
 */
#include "menubar/UploadProgressView.h"

#include "design/RoundedSurface.h"
#include "design/OrvelColors.h"
#include "design/OrvelTypography.h"
#include "design/OrvelLabel.h"
#include "design/SymbolView.h"
#include "editor/CopyLinkButton.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace orvel {

namespace {

using Phase = UploadProgressModel::Phase;

constexpr double cardRadius = 12;
constexpr int cardPadding = 8;
constexpr int barHeight = 4;

// In both phases the percentage and the bar give way to the copy button, so refresh, titleText and
// symbolName have to share this one test.
bool isDone(Phase phase) { return phase == Phase::readyToShare || phase == Phase::completed; }

QFont captionSmallMedium() { return OrvelTypography::weighted(OrvelTypography::captionSmall(), QFont::Medium); }
QColor primaryText() { return OrvelColors::textPrimary(); }
QColor secondaryText() { return OrvelColors::textSecondary(); }

// A thin bar filled to the progress, in the brand blue over a faint track of the same colour.
class LinearProgress : public QWidget {
public:
    explicit LinearProgress(QWidget* parent) : QWidget(parent)
    {
        setFixedHeight(barHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Keeps a fraction from 0 to 1: 1.2 becomes 1 and a value that is not finite becomes 0. The
    // finite test is needed because std::clamp hands a NaN through, and a NaN would differ from
    // the stored value at every call and repaint each time.
    void setProgress(double progress)
    {
        const double clamped = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
        if (clamped != m_progress) {
            m_progress = clamped;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        // Half the height makes the ends full half circles: 2 for a bar 4 high.
        const double radius = r.height() / 2;
        QPainterPath track;
        track.addRoundedRect(r, radius, radius);
        // The fill stands out from the faint track at more than 4:1 in both schemes.
        const QColor accent = OrvelColors::interactiveText();
        p.fillPath(track, OrvelColors::withOpacity(accent, 0.18));
        if (m_progress <= 0)
            return;
        // The fill is never narrower than the bar is high, so a small progress still shows as a
        // round dot: 1 percent of a 200 wide bar would be 2, and 4 is drawn.
        QPainterPath fill;
        fill.addRoundedRect(QRectF(r.left(), r.top(), std::max(r.height(), r.width() * m_progress), r.height()), radius,
                            radius);
        p.fillPath(fill, accent);
    }

private:
    double m_progress = 0;
};

// A button that is only its text: secondary colour, no frame.
class TextButton : public QAbstractButton {
public:
    TextButton(const QString& text, QWidget* parent) : QAbstractButton(parent)
    {
        setText(text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    // Measures with the same font paintEvent draws with; if the two differed, the text could be
    // cut. The width is rounded up and gets 2 more, so a text 30.2 wide asks for 33.
    QSize sizeHint() const override
    {
        const QFontMetricsF fm(OrvelTypography::captionSmall());
        return QSize(int(std::ceil(fm.horizontalAdvance(text()))) + 2, int(std::ceil(fm.height())));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(OrvelTypography::captionSmall());
        p.setPen(isDown() ? primaryText() : secondaryText());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

} // namespace

// The view does not own the model. m_model is a QPointer, so a model that is destroyed first reads
// as null in refresh and in the Cancel handler.
UploadProgressView::UploadProgressView(UploadProgressModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    build();
    if (m_model)
        connect(m_model, &UploadProgressModel::changed, this, &UploadProgressView::refresh);
    // changed() tells only of later differences, so the state the model already holds is drawn
    // here.
    refresh();
}

// The order of the tests decides: isEdit comes before the phase, so it sets the title in whichever
// phase the task is, while the other parts of the card go by the phase.
QString UploadProgressView::titleText(const UploadProgressModel::Task& task)
{
    if (task.isEdit)
        return QStringLiteral("Updating\u2026");
    // Ready also before the service named the video: the copy button below stays disabled until
    // then.
    if (isDone(task.phase))
        return QStringLiteral("Ready to share");
    if (task.phase == Phase::uploading)
        return QStringLiteral("Uploading");
    if (task.phase == Phase::preparing)
        return QStringLiteral("Preparing edits\u2026");
    return QStringLiteral("Uploading to Tavimo...");
}

// Cuts the fraction off instead of rounding, so 0.999 gives 99% and 100% appears only once the
// progress reaches 1. The clamp comes before the conversion to int, which is undefined for values
// out of its range; a progress that is not finite gives 0%.
QString UploadProgressView::percentText(double progress)
{
    const double percent = progress * 100;
    const int whole = std::isfinite(percent) ? int(std::trunc(std::clamp(percent, 0.0, 100.0))) : 0;
    return QString::number(whole) + QLatin1Char('%');
}

// Goes by the phase alone, so an edit changes the title of the card but not its symbol.
QString UploadProgressView::symbolName(const UploadProgressModel::Task& task)
{
    if (isDone(task.phase))
        return QStringLiteral("checkmark.circle.fill");
    if (task.phase == Phase::preparing)
        return QStringLiteral("wand.and.stars");
    return QStringLiteral("arrow.up.circle.fill");
}

QString UploadProgressView::waitingText(int count)
{
    return QString::number(count) + QStringLiteral(" waiting to upload");
}

// Every widget gets a Qt parent, here or through the layout it joins, so the raw member pointers
// live as long as the view and nothing is deleted by hand. The texts stay empty until refresh
// fills them.
void UploadProgressView::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->setAlignment(Qt::AlignHCenter);

    // The card's ground: a rounded rectangle in the raised surface colour.
    m_card = new RoundedSurface([] { return OrvelColors::surfaceRaised(); }, cardRadius, this);
    m_card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* lines = new QVBoxLayout(m_card);
    lines->setContentsMargins(cardPadding, cardPadding, cardPadding, cardPadding);
    lines->setSpacing(4);

    auto* status = new QHBoxLayout;
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(8);
    m_statusSymbol = new SymbolView(QStringLiteral("arrow.up.circle.fill"), 12, [] { return OrvelColors::interactiveText(); },
                                    m_card);
    m_title = new OrvelLabel(QString(), captionSmallMedium(), primaryText, m_card);
    m_percent = new OrvelLabel(QString(), OrvelTypography::captionSmall(), secondaryText, m_card);
    m_cancel = new TextButton(QStringLiteral("Cancel"), m_card);
    // The state is read at the click, so Cancel acts on the task that is current then. The tests
    // cover a model that is gone, a cancelUpload that was not set and a state without a current
    // task.
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        if (m_model && m_model->cancelUpload && m_model->state().currentUpload)
            m_model->cancelUpload(m_model->state().currentUpload->id);
    });
    status->addWidget(m_statusSymbol, 0, Qt::AlignVCenter);
    status->addWidget(m_title, 0, Qt::AlignVCenter);
    status->addStretch(1);
    status->addWidget(m_percent, 0, Qt::AlignVCenter);
    status->addWidget(m_cancel, 0, Qt::AlignVCenter);
    lines->addLayout(status);

    m_progressBar = new LinearProgress(m_card);
    lines->addWidget(m_progressBar);
    m_copyLink = new CopyLinkButton(m_card);
    // The full blue capsule across the card, not the compact "Ready" line.
    m_copyLink->setCompact(false);
    m_copyLink->setFillWidth(true);
    lines->addWidget(m_copyLink);

    m_dateLine = new OrvelLabel(QString(), OrvelTypography::captionSmall(), secondaryText, m_card);
    m_dateLine->setElideTail(true);
    lines->addWidget(m_dateLine);
    column->addWidget(m_card);

    m_waiting = new QWidget(this);
    auto* waiting = new QHBoxLayout(m_waiting);
    waiting->setContentsMargins(8, 4, 8, 4);
    waiting->setSpacing(4);
    waiting->addWidget(new SymbolView(QStringLiteral("clock.fill"), 10, [] { return OrvelColors::warning(); }, m_waiting),
                       0, Qt::AlignVCenter);
    m_waitingText = new OrvelLabel(QString(), OrvelTypography::captionSmall(), secondaryText, m_waiting);
    waiting->addWidget(m_waitingText, 0, Qt::AlignVCenter);
    column->addWidget(m_waiting, 0, Qt::AlignHCenter);
}

// Works on a copy of the state; without a model it uses a default one, which hides both the card
// and the waiting line. With no current task the card keeps its old texts while hidden, which is
// why shownTitle and shownPercent look at visibility before they return a text.
void UploadProgressView::refresh()
{
    const UploadProgressModel::State state = m_model ? m_model->state() : UploadProgressModel::State{};
    const auto& task = state.currentUpload;
    m_card->setVisible(task.has_value());
    if (task) {
        const bool done = isDone(task->phase);
        const bool preparing = task->phase == Phase::preparing;
        m_statusSymbol->setSymbol(symbolName(*task));
        // Two lambdas have two unrelated types, so both are wrapped in std::function to give the
        // conditional one common type.
        m_statusSymbol->setColor(done ? std::function<QColor()>([] { return OrvelColors::success(); })
                                      : std::function<QColor()>([] { return OrvelColors::interactiveText(); }));
        m_title->setText(titleText(*task));
        m_percent->setVisible(!done);
        m_percent->setText(percentText(task->progress));
        m_cancel->setVisible(preparing && !done);
        m_progressBar->setVisible(!done);
        // The member is a plain QWidget because LinearProgress is known only in this file. build
        // stores nothing else in it, and the cast rests on that.
        static_cast<LinearProgress*>(m_progressBar)->setProgress(task->progress);
        m_copyLink->setVisible(done);
        m_copyLink->setHashedId(task->hashedId);
        m_copyLink->setAccountURL(state.accountURL);
        m_copyLink->setCopyAllowed(task->hashedId.has_value());
        // Plain text on one line: the name is not a localised text.
        m_dateLine->setText(QStringLiteral("Recording - ") + QString(task->recordingDateText).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    }
    m_waiting->setVisible(state.waitingCount > 0);
    m_waitingText->setText(waitingText(state.waitingCount));
    // Showing and hiding parts changes the height the layout asks for, so the parent layout is
    // told to ask again.
    updateGeometry();
}

QAbstractButton* UploadProgressView::cancelButton() const
{
    return m_cancel;
}

// isVisibleTo(this) looks only at what is hidden between the child and this view, so the answer
// holds even while the view or its window is not on screen.
QString UploadProgressView::shownTitle() const
{
    return m_card->isVisibleTo(this) ? m_title->text() : QString();
}

// The percentage needs a test of its own, since a finished upload hides it while the card stays.
QString UploadProgressView::shownPercent() const
{
    return m_card->isVisibleTo(this) && m_percent->isVisibleTo(this) ? m_percent->text() : QString();
}

QString UploadProgressView::shownWaiting() const
{
    return m_waiting->isVisibleTo(this) ? m_waitingText->text() : QString();
}

} // namespace orvel
