#pragma once

#include <QObject>

#include "platform/NotificationCenter.h"

namespace velko {

// Announces on the bus each time the application becomes the active one (Qt's application
// state turns active: one of its windows took the focus), as applicationDidBecomeActive.
// Create it on the GUI thread after the QApplication; it stops when destroyed.
class ApplicationActivityNotifier {
public:
    explicit ApplicationActivityNotifier(NotificationCenter& notifications);
    ~ApplicationActivityNotifier();
    ApplicationActivityNotifier(const ApplicationActivityNotifier&) = delete;
    ApplicationActivityNotifier& operator=(const ApplicationActivityNotifier&) = delete;

private:
    QMetaObject::Connection connection_;
};

}  // namespace velko
