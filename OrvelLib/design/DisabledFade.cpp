/*
 * Dims disabled widgets with an opacity effect, applied once at install and again on each
 * EnabledChange the filter sees. Only the outermost disabled widget fades, so nested disabled
 * controls are not dimmed twice.
 */
#include "design/DisabledFade.h"

#include "design/OrvelTokens.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QWidget>

namespace orvel {

namespace {

constexpr const char* installedKey = "orvelDisabledFade";

// Faded: disabled, and not only because its parent is (the parent's fade already covers it).
bool fades(const QWidget* w)
{
    return !w->isEnabled() && (!w->parentWidget() || w->parentWidget()->isEnabled());
}

void apply(QWidget* w)
{
    const bool fade = fades(w);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    if (!effect) {
        // No effect is created until the first fade.
        if (!fade)
            return;
        effect = new QGraphicsOpacityEffect(w);
        // The widget takes ownership and drops any other graphics effect it had.
        w->setGraphicsEffect(effect);
    }
    effect->setOpacity(fade ? OrvelHighlight::disabledOpacity : 1.0);
    // Switched off rather than removed, so the next fade reuses it.
    effect->setEnabled(fade);
}

class Filter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange)
            if (auto* w = qobject_cast<QWidget*>(watched)) {
                apply(w);
                // Controls disabled by themselves hear nothing of their container's change, yet
                // whether it fades decides whether they fade themselves: tell them.
                for (QWidget* d : w->findChildren<QWidget*>())
                    if (!d->isEnabledTo(w)) {
                        // Each installed descendant reacts through its own filter, which
                        // recomputes its fade.
                        QEvent changed(QEvent::EnabledChange);
                        QCoreApplication::sendEvent(d, &changed);
                    }
            }
        return false;
    }
};

} // namespace

void DisabledFade::install(QWidget* control)
{
    if (!control || control->property(installedKey).toBool())
        return;
    control->setProperty(installedKey, true);
    // Parented to the control, so the filter goes with it.
    control->installEventFilter(new Filter(control));
    // Covers a control that is already disabled, for which no change event would come.
    apply(control);
}

bool DisabledFade::fadedByAncestor(const QWidget* control)
{
    if (!control || control->isEnabled())
        return false;
    // Looks only at ancestors with the fade installed, since others do not dim their children.
    for (const QWidget* p = control->parentWidget(); p; p = p->parentWidget())
        if (p->property(installedKey).toBool() && fades(p))
            return true;
    return false;
}

double DisabledFade::opacity(const QWidget* control)
{
    auto* effect = control ? qobject_cast<QGraphicsOpacityEffect*>(control->graphicsEffect()) : nullptr;
    return effect && effect->isEnabled() ? effect->opacity() : 1.0;
}

} // namespace orvel
