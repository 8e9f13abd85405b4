/*
 * Shows one toast at a time and animates the change between toasts. setItem() is the single entry:
 * it takes the old toast out, builds the next one through the factory or as a plain capsule,
 * resizes itself and starts the entry motion. The chrome has no timeout of its own, so a toast
 * from the factory must call the dismiss callback itself, while the plain one does so after its
 * fixed lifetime.
 */
#include "editor/EditorToastChrome.h"

#include "design/OrvelMotion.h"
#include "editor/EditorMotions.h"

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
        // The timer belongs to this toast, so once the toast is deleted its timeout cannot dismiss
        // the one that took its place.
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
    // Setting an equal item again keeps the present toast, with neither a new animation nor a
    // restarted timeout.
    if (item == m_item)
        return;
    // Read before m_toast is cleared below; it later decides whether the new toast slides in or
    // appears in place.
    const bool wasShown = m_toast != nullptr;
    m_item = item;
    if (m_toast) {
        // The toast that goes leaves as it looked: out to the top edge when nothing follows it, in
        // place under the one that follows.
        const QPointF away = item ? QPointF() : EditorMotions::fromTopEdge(EditorMotions::capsuleTop, height());
        OrvelTransition::leaveAsPicture(this, TransitionEnd{1, away}, EditorMotions::toast());
        layout()->removeWidget(m_toast);
        m_toast->hide();
        // A click on the toast's own Undo button can lead here through the owner, so the toast
        // must outlive the signal it is still sending.
        m_toast->deleteLater();
        m_toast = nullptr;
    }
    if (item) {
        // The wrappers look up the public callbacks when they are called, so an owner may set or
        // replace them after the toast is built. They hold this chrome, so they must not be called
        // after it is gone.
        auto undo = [this] {
            if (onUndo)
                onUndo();
        };
        auto dismiss = [this] {
            if (onDismiss)
                onDismiss();
        };
        // A factory has to return a widget: the result is added to the layout and shown without a
        // check for null.
        m_toast = m_makeToast ? m_makeToast(*item, undo, dismiss, this) : new PlainToast(*item, undo, dismiss, this);
        layout()->addWidget(m_toast);
        m_toast->show();
    }
    setVisible(item.has_value());
    // The layout is brought up to date before the resize, so the height used for the entry offset
    // below is the new toast's.
    layout()->activate();
    adjustSize();
    if (item) {
        const QPointF from = wasShown ? QPointF() : EditorMotions::fromTopEdge(EditorMotions::capsuleTop, height());
        OrvelTransition::appear(this, TransitionEnd{1, from}, EditorMotions::toast());
    }
}

} // namespace orvel
