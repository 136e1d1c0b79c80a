#pragma once

#include <optional>
#include <string>

#include "platform/DesktopNotifications.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Published.h"
#include "platform/TaskPool.h"
#include "platform/UrlOpener.h"
#include "platform/net/Http.h"

namespace velko {

// Tells the user about newer versions of Velko: it reads the version file of the maker's web
// site at launch and whenever asked, and when it names a newer version shows a notification
// with "Install Now" (the download page) and "Remind Later" (the same news a day later). It
// never downloads or installs anything. Main loop only.
class UpdateController {
public:
    struct Dependencies {
        MainLoop& loop;
        TaskPool& pool;
        HttpClient& http;
        DesktopNotifications& notifications;
        UrlOpener& opener;
        std::string webOrigin;       // the maker's web site, without a trailing slash
        std::string currentVersion;  // the running version
        // Explains how to allow notifications when they were refused.
        std::function<void()> showNotificationPermissionAlert;
    };

    static constexpr const char* installAction = "INSTALL_UPDATE";
    static constexpr const char* remindAction = "REMIND_LATER";
    static constexpr const char* defaultReleaseNotes = "Bug fixes and performance improvements";
    static constexpr const char* reminderIdentifier = "velko.update.reminder";
    // The web site's download page, where the user picks a package for this system: a disk
    // image or an installer of another system is nothing a Linux desktop can install.
    static constexpr const char* downloadPath = "/download";
    static constexpr Duration reminderDelay = std::chrono::hours(24);
    static constexpr Duration permissionAlertDelay = std::chrono::seconds(1);
    // What the notification shows of the version file, in characters: a few lines of news, and
    // a version number. Longer texts are cut with an ellipsis.
    static constexpr std::size_t maxReleaseNotesCharacters = 300;
    static constexpr std::size_t maxVersionCharacters = 32;

    // Asks for notification permission and starts the first check.
    explicit UpdateController(Dependencies dependencies);
    UpdateController(const UpdateController&) = delete;
    UpdateController& operator=(const UpdateController&) = delete;

    const Published<bool>& updateAvailable() const { return updateAvailable_; }
    const std::string& currentVersion() const { return deps_.currentVersion; }
    const std::optional<std::string>& latestVersion() const { return latestVersion_; }

    // Starts one check in the background; its result is published on the main loop.
    void checkForUpdates();
    // "Remind Later": the news again in 24 hours, once a newer version is known.
    void scheduleUpdateReminder();
    // "Install Now", or a click on the notification.
    void openDownloadPage();

    // Whether `candidate` is a later version than `current`: dotted parts compared as numbers
    // ("1.10.0" is later than "1.9.0"), missing parts as zero. Texts that are not dotted numbers
    // are never later.
    static bool isNewer(const std::string& candidate, const std::string& current);

private:
    void handleNotificationAuthorization(bool granted, const std::optional<std::string>& error);
    void handleVersionResponse(const std::string& body);
    void showUpdateNotification(const std::string& version, const std::string& releaseNotes);
    void handleAction(const std::string& action);

    Dependencies deps_;
    Published<bool> updateAvailable_;
    std::optional<std::string> latestVersion_;
    TimerHandle reminder_;
    TimerHandle permissionAlert_;
    Lifetime lifetime_;
};

}  // namespace velko
