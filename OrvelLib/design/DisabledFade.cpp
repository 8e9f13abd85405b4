#include "design/DisabledFade.h"

#include "design/OrvelTokens.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QWidget>

namespace orvel {

namespace {

constexpr const char* installedKey = "orvelDisabledFade";

void apply(QWidget* w)
{
    const bool fade = !w->isEnabled() && (!w->parentWidget() || w->parentWidget()->isEnabled());
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    if (!effect) {
        if (!fade)
            return;
        effect = new QGraphicsOpacityEffect(w);
        w->setGraphicsEffect(effect);
    }
    effect->setOpacity(fade ? OrvelHighlight::disabledOpacity : 1.0);
    effect->setEnabled(fade);
}

class Filter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange)
            if (auto* w = qobject_cast<QWidget*>(watched))
                apply(w);
        return false;
    }
};

} // namespace

void DisabledFade::install(QWidget* control)
{
    if (!control || control->property(installedKey).toBool())
        return;
    control->setProperty(installedKey, true);
    control->installEventFilter(new Filter(control));
    apply(control);
}

double DisabledFade::opacity(const QWidget* control)
{
    auto* effect = control ? qobject_cast<QGraphicsOpacityEffect*>(control->graphicsEffect()) : nullptr;
    return effect && effect->isEnabled() ? effect->opacity() : 1.0;
}

} // namespace orvel
