#include "editor/GifExportChrome.h"

#include "design/OrvelButton.h"
#include "design/OrvelColors.h"
#include "design/OrvelLabel.h"
#include "design/OrvelMotion.h"
#include "design/OrvelTypography.h"
#include "design/SymbolView.h"
#include "editor/EditorMotions.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QTimer>

#include <cmath>

namespace orvel {

QString GifExportChrome::progressText(double progress)
{
    const int percent = std::isfinite(progress) ? int(std::trunc(progress * 100)) : 0;
    return QStringLiteral("Exporting GIF… %1%").arg(percent);
}

GifExportChrome::GifExportChrome(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(10);
    m_successIcon = new SymbolView(QStringLiteral("checkmark.circle.fill"), 14, [] { return OrvelColors::success(); });
    row->addWidget(m_successIcon);
    m_bar = new QProgressBar;
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedSize(110, 6);
    row->addWidget(m_bar);
    m_label = new OrvelLabel(QString(), OrvelTypography::weighted(OrvelTypography::editor().callout, QFont::Medium),
                             [] { return OrvelColors::textPrimary(); });
    row->addWidget(m_label);
    // A plain button: its word alone, in the accent (the shade of it that reads on the capsule).
    auto* cancel = new OrvelButton(OrvelButton::Style::plain, QStringLiteral("Cancel"));
    cancel->setTint(OrvelColors::interactiveText());
    cancel->setLabelFont(OrvelTypography::weighted(OrvelTypography::editor().callout, QFont::Medium));
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        if (onCancel)
            onCancel();
    });
    m_cancel = cancel;
    row->addWidget(m_cancel);
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &GifExportChrome::expire);
    hide();
}

QString GifExportChrome::text() const
{
    return m_label->text();
}

void GifExportChrome::setState(std::optional<double> progress, std::optional<QString> error, std::optional<QString> success)
{
    const Capsule next = progress ? Capsule::progress : error ? Capsule::error : success ? Capsule::success : Capsule::none;
    const Capsule old = m_capsule;
    // The capsule that goes moves out to the top edge, fading, as it looked; the next one comes
    // in from there.
    if (old != next && old != Capsule::none)
        OrvelTransition::leaveAsPicture(this, TransitionEnd{1, EditorMotions::fromTopEdge(EditorMotions::capsuleTop, height())},
                                        EditorMotions::capsule());
    m_capsule = next;
    if (old != next)
        leave(old);

    m_bar->setVisible(next == Capsule::progress);
    m_cancel->setVisible(next == Capsule::progress);
    m_successIcon->setVisible(next == Capsule::success);
    // The progress capsule is padded 14 across and spaced 10; the error and success capsules
    // are padded 12, the success symbol 6 from its text.
    auto* row = static_cast<QHBoxLayout*>(layout());
    row->setContentsMargins(next == Capsule::progress ? QMargins(14, 8, 14, 8) : QMargins(12, 8, 12, 8));
    row->setSpacing(next == Capsule::progress ? 10 : 6);
    switch (next) {
    case Capsule::progress:
        m_bar->setValue(int(std::clamp(*progress, 0.0, 1.0) * 1000));
        m_label->setText(progressText(*progress));
        m_label->setColor([] { return OrvelColors::textPrimary(); });
        break;
    case Capsule::error:
        m_label->setText(*error);
        m_label->setColor([] { return QColor(Qt::white); });
        break;
    case Capsule::success:
        m_label->setText(*success);
        m_label->setColor([] { return OrvelColors::textPrimary(); });
        break;
    case Capsule::none:
        break;
    }
    // A capsule's timer starts when it comes on screen, and a text change keeps it.
    if (old != next && (next == Capsule::error || next == Capsule::success))
        m_timer->start(next == Capsule::error ? errorLifetimeMs : successLifetimeMs);
    setVisible(next != Capsule::none);
    adjustSize();
    update();
    if (old != next && next != Capsule::none)
        OrvelTransition::appear(this, TransitionEnd{1, EditorMotions::fromTopEdge(EditorMotions::capsuleTop, height())},
                                EditorMotions::capsule());
}

void GifExportChrome::leave(Capsule old)
{
    // Its wait is cut short; the clearing still runs, at once.
    if (!m_timer->isActive())
        return;
    m_timer->stop();
    if (old == Capsule::error && clearError)
        clearError();
    else if (old == Capsule::success && clearSuccess)
        clearSuccess();
}

void GifExportChrome::expire()
{
    if (m_capsule == Capsule::error && clearError)
        clearError();
    else if (m_capsule == Capsule::success && clearSuccess)
        clearSuccess();
}

void GifExportChrome::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    if (m_capsule == Capsule::error) {
        // Red at 0.8, deep enough that its white text reads at 4.5:1 over a white picture too.
        p.fillPath(capsule, QColor::fromRgbF(0.70f, 0.08f, 0.08f, 0.8f));
    } else {
        // Opaque: the capsule floats over the video, which would otherwise show through its text.
        p.fillPath(capsule, OrvelColors::windowBackground());
    }
}

} // namespace orvel
