#include "editor/EditorToastChrome.h"

#include "platform/desktop/ReducedMotion.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>

#include "design/OrvelButton.h"
#include "design/OrvelColors.h"
#include "design/RoundedSurface.h"
#include "design/OrvelLabel.h"
#include "design/OrvelShadows.h"
#include "design/OrvelTypography.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace orvel {

namespace {

class PlainToast : public QWidget {
public:
    PlainToast(const EditorToastItem& item, std::function<void()> onUndo, std::function<void()> onDismiss, QWidget* parent)
        : QWidget(parent)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 8, 10, 8);
        row->setSpacing(10);
        row->addWidget(new OrvelLabel(item.message, OrvelTypography::weighted(OrvelTypography::editor().callout, QFont::Medium),
                                      [] { return OrvelColors::textPrimary(); }));
        if (item.undo) {
            auto* undo = new OrvelButton(OrvelButton::Style::pill, QStringLiteral("Undo"));
            undo->setButtonSize(OrvelButtonSize::sm);
            undo->setTint(OrvelColors::interactiveText());
            undo->setLabelFont(OrvelTypography::weighted(OrvelTypography::editor().callout, QFont::DemiBold));
            undo->setCursor(Qt::PointingHandCursor);
            QObject::connect(undo, &QAbstractButton::clicked, this, [onUndo] {
                if (onUndo)
                    onUndo();
            });
            row->addWidget(undo);
        }
        QPointer<PlainToast> guard(this);
        QTimer::singleShot(EditorToastChrome::fallbackLifetimeMs, this, [guard, onDismiss] {
            if (guard && onDismiss)
                onDismiss();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPainterPath capsule = insetCapsule(*this);
        // The toast floats over the preview: an opaque window backing keeps its text readable on
        // any picture, and the raised tint on top of it matches the other cards.
        p.fillPath(capsule, OrvelColors::windowBackground());
        p.fillPath(capsule, OrvelColors::surfaceRaised());
        p.strokePath(capsule, QPen(OrvelColors::orvelBorder(), 1));
    }
};

} // namespace

EditorToastChrome::EditorToastChrome(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    hide();
}

void EditorToastChrome::setItem(const std::optional<EditorToastItem>& item)
{
    if (item == m_item)
        return;
    m_item = item;
    if (m_toast) {
        layout()->removeWidget(m_toast);
        m_toast->hide();
        m_toast->deleteLater();
        m_toast = nullptr;
    }
    if (item) {
        auto undo = [this] {
            if (onUndo)
                onUndo();
        };
        auto dismiss = [this] {
            if (onDismiss)
                onDismiss();
        };
        m_toast = m_makeToast ? m_makeToast(*item, undo, dismiss, this) : new PlainToast(*item, undo, dismiss, this);
        layout()->addWidget(m_toast);
        m_toast->show();
        if (!ReducedMotion::shared().isOn()) {
            auto* effect = new QGraphicsOpacityEffect(m_toast);
            effect->setOpacity(0);
            m_toast->setGraphicsEffect(effect);
            auto* fade = new QVariantAnimation(m_toast);
            fade->setDuration(fadeMs);
            QEasingCurve easeOut(QEasingCurve::BezierSpline);
            easeOut.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
            fade->setEasingCurve(easeOut);
            fade->setStartValue(0.0);
            fade->setEndValue(1.0);
            connect(fade, &QVariantAnimation::valueChanged, effect, [effect](const QVariant& v) { effect->setOpacity(v.toDouble()); });
            QWidget* toast = m_toast;
            connect(fade, &QVariantAnimation::finished, toast, [toast, fade] {
                toast->setGraphicsEffect(nullptr);
                fade->deleteLater();
            });
            m_fade = fade;
            fade->start();
        }
    }
    setVisible(item.has_value());
    layout()->activate();
    adjustSize();
}

} // namespace orvel
