#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <string>

#include "platform/DesktopNotifications.h"

namespace velko {

// The desktop's notification server (org.freedesktop.Notifications) on the session bus. Calls
// go out without waiting; answers and the user's choices come back on the Qt loop. Main thread
// only.
class DBusDesktopNotifications final : public QObject, public DesktopNotifications {
    Q_OBJECT

public:
    // `application` is the name the server shows the notifications under.
    explicit DBusDesktopNotifications(QString application = QStringLiteral("Velko"));
    ~DBusDesktopNotifications() override;

    // Granted when a notification server answers on the session bus.
    void requestAuthorization(
        std::function<void(bool granted, std::optional<std::string> error)> answer) override;
    void show(const DesktopNotification& notification,
              std::function<void(std::optional<std::string> error)> done) override;

private slots:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    // Sends the notification, its body escaped when the server renders markup in bodies.
    void notify(const DesktopNotification& notification, bool markup,
                std::function<void(std::optional<std::string> error)> done);
    static QString body(const DesktopNotification& notification, bool markup);

    QString application_;
    // The server's numbers of the notifications shown, by our identifiers, so that a later one
    // with the same identifier replaces the earlier.
    std::map<std::string, uint> shown_;
};

}  // namespace velko
