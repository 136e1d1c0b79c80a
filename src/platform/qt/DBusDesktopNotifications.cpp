/*
 * Talks to the freedesktop notification server on the session bus without blocking: each call goes
 * out asynchronously, and its reply runs a callback on the Qt loop. show() first asks for the
 * server's capabilities. It then sends Notify, with the body escaped when markup may be rendered.
 * The server's number is recorded in shown_ under the caller's identifier. That map lets a later
 * notification with the same identifier replace the earlier one. It also routes ActionInvoked back
 * to the identifier through onAction and loses the entry when NotificationClosed arrives.
 */
#include "platform/qt/DBusDesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace velko {
namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

// Every call goes to the same service, object path and interface; only the method name differs.
QDBusMessage call(const QString& method) {
    return QDBusMessage::createMethodCall(service, path, interface, method);
}

// Runs `then` with the reply once it is there, on the Qt loop.
template <class Reply, class Then>
void whenAnswered(QObject* owner, const QDBusMessage& message, Then then) {
    // The watcher is parented to `owner`, so it dies with it, and deleteLater frees it once the
    // reply is handled. Tying the connection to `owner` means no callback runs after `owner` is
    // gone.
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message), owner);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner,
                     [then = std::move(then)](QDBusPendingCallWatcher* finished) mutable {
                         finished->deleteLater();
                         // Reply is built from the finished call, so the callback sees either its
                         // error or its values.
                         then(Reply(*finished));
                     });
}

}  // namespace

DBusDesktopNotifications::DBusDesktopNotifications(QString application)
    : application_(std::move(application)) {
    auto bus = QDBusConnection::sessionBus();
    // A string-based connection: the signatures named in SLOT must match the declared slots
    // exactly for it to be made.
    bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(uint, QString)));
    bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint)));
}

DBusDesktopNotifications::~DBusDesktopNotifications() = default;

void DBusDesktopNotifications::requestAuthorization(
    std::function<void(bool, std::optional<std::string>)> answer) {
    // Without a bus the answer comes at once, before this returns, rather than later on the loop.
    if (!QDBusConnection::sessionBus().isConnected()) {
        answer(false, "there is no D-Bus session bus");
        return;
    }
    // GetServerInformation serves only as a ping: its four strings are never read, only whether an
    // answer came.
    whenAnswered<QDBusPendingReply<QString, QString, QString, QString>>(
        this, call(QStringLiteral("GetServerInformation")),
        [answer = std::move(answer)](const auto& reply) {
            if (reply.isError()) {
                answer(false, "no notification server answers on the session bus (" +
                                  reply.error().message().toStdString() + ")");
            } else {
                answer(true, std::nullopt);
            }
        });
}

void DBusDesktopNotifications::show(const DesktopNotification& notification,
                                    std::function<void(std::optional<std::string>)> done) {
    if (!QDBusConnection::sessionBus().isConnected()) {
        done("there is no D-Bus session bus");
        return;
    }
    // A server that renders body markup would take a "<" of ours for a tag; one that does not
    // would show our escapes as they are. When it cannot say which, escaping is the safe side.
    whenAnswered<QDBusPendingReply<QStringList>>(
        this, call(QStringLiteral("GetCapabilities")),
        [this, notification, done = std::move(done)](const auto& reply) mutable {
            // A failed GetCapabilities call counts as markup, so the body is escaped.
            const bool markup =
                reply.isError() || reply.value().contains(QStringLiteral("body-markup"));
            notify(notification, markup, std::move(done));
        });
}

void DBusDesktopNotifications::notify(const DesktopNotification& notification, bool markup,
                                      std::function<void(std::optional<std::string>)> done) {
    // The first pair is the default action with an empty title. Each of the notification's actions
    // follows as an identifier and title pair, in the flat list that Notify takes.
    QStringList actions{QString::fromLatin1(defaultAction), QString()};
    for (const auto& action : notification.actions) {
        actions << QString::fromStdString(action.identifier)
                << QString::fromStdString(action.title);
    }
    const auto found = shown_.find(notification.identifier);
    // Zero asks the server for a new notification; the number of one still shown makes the server
    // replace it.
    const uint replaces = found == shown_.end() ? 0 : found->second;

    QDBusMessage message = call(QStringLiteral("Notify"));
    // The arguments in Notify's order: application name, number to replace, empty icon, summary,
    // body, actions, no hints, and -1 for the server's default expiry.
    message << application_ << replaces << QString() << QString::fromStdString(notification.title)
            << body(notification, markup) << actions << QVariantMap{} << -1;
    whenAnswered<QDBusPendingReply<uint>>(
        this, message,
        [this, identifier = notification.identifier, done = std::move(done)](const auto& reply) {
            if (reply.isError()) {
                done(reply.error().message().toStdString());
                return;
            }
            // The number is stored only on success; after a failed call, the earlier entry for the
            // identifier stays.
            shown_[identifier] = reply.value();
            done(std::nullopt);
        });
}

// The server has a summary and a body: the subtitle heads the body. Both are plain text.
QString DBusDesktopNotifications::body(const DesktopNotification& notification, bool markup) {
    QString body = QString::fromStdString(notification.body);
    if (!notification.subtitle.empty()) {
        body = QString::fromStdString(notification.subtitle) + "\n" + body;
    }
    if (!markup) return body;
    // The ampersand goes first so that those of "&lt;" and "&gt;" are not escaped again: "a<b"
    // becomes "a&lt;b".
    return body.replace('&', QStringLiteral("&amp;"))
        .replace('<', QStringLiteral("&lt;"))
        .replace('>', QStringLiteral("&gt;"));
}

// Scans shown_ for the server's number. A number not there, such as one of another application's
// notifications, is ignored.
void DBusDesktopNotifications::actionInvoked(uint id, const QString& action) {
    for (const auto& [identifier, number] : shown_) {
        if (number != id) continue;
        if (onAction) onAction(identifier, action.toStdString());
        return;
    }
}

void DBusDesktopNotifications::notificationClosed(uint id, uint /*reason*/) {
    // The entry goes whatever the reason, so a later show with that identifier asks for a new
    // notification instead of replacing one.
    std::erase_if(shown_, [id](const auto& entry) { return entry.second == id; });
}

}  // namespace velko
