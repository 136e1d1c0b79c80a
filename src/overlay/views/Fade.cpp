/*
 * Fades a widget, and its children with it, by giving it a QGraphicsOpacityEffect and animating
 * that effect's opacity with a QPropertyAnimation. fadeIn and fadeOut both go through
 * animateOpacity. It reuses any effect already on the widget, stops the animations running on it,
 * and starts a new one that deletes itself when stopped. When an animation finishes, a queued
 * check removes the effect if it ended fully opaque. fadeOpacity reads the effect's current value.
 */
#include "overlay/views/Fade.h"

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

namespace velko::glass {

namespace {

QGraphicsOpacityEffect* opacityEffectOf(const QWidget& widget) {
    return qobject_cast<QGraphicsOpacityEffect*>(widget.graphicsEffect());
}

// Dropped on Qt's next turn, not from inside the animation's own signal.
void dropEffectWhenOpaque(QWidget& widget, QGraphicsOpacityEffect* effect) {
    // The QPointer turns null if the effect is deleted before the queued call runs, for example
    // when setGraphicsEffect replaces it, since Qt deletes the old effect.
    QPointer<QGraphicsOpacityEffect> held = effect;
    QMetaObject::invokeMethod(
        &widget,
        [&widget, held] {
            // An effect left at 0 after a fade-out stays, which keeps the widget invisible. So
            // does one replaced by a newer fade.
            if (held && widget.graphicsEffect() == held && held->opacity() >= 1.0) {
                widget.setGraphicsEffect(nullptr);
            }
        },
        Qt::QueuedConnection);
}

void animateOpacity(QWidget& widget, double from, double to, double seconds,
                    QEasingCurve::Type curve) {
    QGraphicsOpacityEffect* effect = opacityEffectOf(widget);
    if (!effect) {
        effect = new QGraphicsOpacityEffect(&widget);
        widget.setGraphicsEffect(effect);
    }
    // Each running animation was started with DeleteWhenStopped, so stopping it also deletes it.
    // The new fade then takes over alone.
    for (auto* running : effect->findChildren<QPropertyAnimation*>()) running->stop();
    // Setting the start value at once means no frame is drawn at a stale opacity before the
    // animation's first tick.
    effect->setOpacity(from);
    // The animation is parented to the effect, so the findChildren above finds it at the next
    // fade, and it dies with the effect.
    auto* animation = new QPropertyAnimation(effect, "opacity", effect);
    // For example, 0.25 seconds gives 250 ms. Fractions of a millisecond are truncated.
    animation->setDuration(static_cast<int>(seconds * 1000));
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setEasingCurve(curve);
    QObject::connect(animation, &QAbstractAnimation::finished, &widget,
                     [&widget, effect] { dropEffectWhenOpaque(widget, effect); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

void fadeIn(QWidget& widget, double seconds, QEasingCurve::Type curve) {
    animateOpacity(widget, 0, 1, seconds, curve);
}

void fadeOut(QWidget& widget, double seconds, QEasingCurve::Type curve) {
    // Starts from the present opacity, so a fade-in stopped at 0.4 fades out from 0.4 without a
    // jump.
    animateOpacity(widget, fadeOpacity(widget), 0, seconds, curve);
}

double fadeOpacity(const QWidget& widget) {
    const QGraphicsOpacityEffect* effect = opacityEffectOf(widget);
    // With no effect the widget is drawn directly, which is full opacity.
    return effect ? effect->opacity() : 1.0;
}

}  // namespace velko::glass
