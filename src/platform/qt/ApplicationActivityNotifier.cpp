/*
 * Relays Qt's application-state signal to the notification center. It posts
 * applicationDidBecomeActiveNotification only when the state turns active and ignores the other
 * states.
 */
#include "platform/qt/ApplicationActivityNotifier.h"

#include <QGuiApplication>

#include "platform/ApplicationNotifications.h"

namespace velko {

ApplicationActivityNotifier::ApplicationActivityNotifier(NotificationCenter& notifications) {
    // The lambda holds a reference to the notification center, which must therefore outlive this
    // connection; the destructor disconnects it.
    connection_ =
        QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged,
                         [&notifications](Qt::ApplicationState state) {
                             if (state == Qt::ApplicationActive) {
                                 notifications.post(applicationDidBecomeActiveNotification);
                             }
                         });
}

ApplicationActivityNotifier::~ApplicationActivityNotifier() {
    QObject::disconnect(connection_);
}

}  // namespace velko
