/*
 * Checks for a newer version and acts on the user's answer. The constructor routes notification
 * actions and the permission answer to guarded callbacks, then starts a check. A check fetches the
 * version file on a pool worker and posts the body back to the main loop, where the JSON is read,
 * its version compared with the running one and, when newer, published and shown as a
 * notification. Notification actions open the download page or arm a one-shot reminder that lives
 * only in this process. Text from the file is stripped of controls and shortened before display.
 */
#include "app/UpdateController.h"

#include <charconv>
#include <variant>
#include <vector>

#include "platform/Json.h"

#include "platform/Log.h"
#include "platform/text/Text.h"
#include "platform/text/Utf8.h"

namespace velko {
namespace {

// "1.10.2" as {1, 10, 2}; nothing unless every part is a number.
std::optional<std::vector<unsigned long>> versionParts(const std::string& text) {
    std::vector<unsigned long> parts;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (true) {
        unsigned long part = 0;
        // from_chars takes digits only, so a sign, an empty part or an overflowing number fails:
        // "1.10.2" reads 1, 10, 2 and ends at `end`; "1..2" and "1." fail because the empty part
        // leaves `next == at`.
        const auto [next, error] = std::from_chars(at, end, part);
        if (error != std::errc() || next == at) return std::nullopt;
        parts.push_back(part);
        if (next == end) return parts;
        if (*next != '.') return std::nullopt;
        at = next + 1;
    }
}

// C0 and C1 controls and DEL.
bool isControl(char32_t c) {
    // 0x7F to 0x9F covers DEL and the whole C1 range.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Text of the version file as the notification shows it: plain, with its line feeds, a tab as a
// space and every other control dropped, and short, cut with an ellipsis past `limit`.
std::string shownText(std::string_view text, std::size_t limit) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto scalar = Utf8::decode(text, at);
        at += scalar.length;
        // Example: "a\tb\r\n" becomes "a b\n"; the carriage return is a control and is dropped.
        if (scalar.value == U'\t') {
            plain += ' ';
        } else if (scalar.value == U'\n' || !isControl(scalar.value)) {
            Utf8::append(plain, scalar.value);
        }
    }
    // Counts characters, not bytes: with a limit of 32, a 40-character version keeps its first 31
    // characters plus the ellipsis, 32 in all.
    if (Text::characterCount(plain) <= limit) return plain;
    return Text::prefix(plain, limit - 1) + "…";
}

std::string shownVersion(const std::string& version) {
    return shownText(version, UpdateController::maxVersionCharacters);
}

}  // namespace

UpdateController::UpdateController(Dependencies dependencies)
    : deps_(std::move(dependencies)), updateAvailable_(false, deps_.loop) {
    // The notification identifier is ignored, so actions from the update notification and from the
    // reminder both reach handleAction.
    deps_.notifications.onAction = lifetime_.guard(
        [this](const std::string&, const std::string& action) { handleAction(action); });
    deps_.notifications.requestAuthorization(
        lifetime_.guard([this](bool granted, std::optional<std::string> error) {
            handleNotificationAuthorization(granted, error);
        }));
    // The first check starts at once, without waiting for the permission answer.
    checkForUpdates();
}

bool UpdateController::isNewer(const std::string& candidate, const std::string& current) {
    auto later = versionParts(candidate);
    auto now = versionParts(current);
    if (!later || !now) return false;
    // Pads the shorter list with zeros so that "1.2" and "1.2.0" compare equal and neither is
    // newer; vector's > then compares part by part as numbers, so {1,10,0} beats {1,9,0}.
    const size_t length = std::max(later->size(), now->size());
    later->resize(length, 0);
    now->resize(length, 0);
    return *later > *now;
}

void UpdateController::handleNotificationAuthorization(bool granted,
                                                       const std::optional<std::string>& error) {
    if (granted) return;
    if (error) Log::print("Update notification permissions denied: " + *error);
    if (!deps_.showNotificationPermissionAlert) return;
    // Copies the callback into the timer task so the task does not reach through this object.
    permissionAlert_ = deps_.loop.scheduleOnce(
        permissionAlertDelay, [show = deps_.showNotificationPermissionAlert] { show(); });
}

void UpdateController::checkForUpdates() {
    HttpRequest request;
    request.url = deps_.webOrigin + "/updates/version.json";
    request.followRedirects = true;
    // The version file is a few lines; nothing near this is one.
    request.maxResponseBytes = 64 * 1024;
    // `http` and `loop` are captured by reference and must outlive the task; the guarded handler
    // drops the body if the controller has gone.
    deps_.pool.post([&http = deps_.http, &loop = deps_.loop, request,
                     handle = lifetime_.guard(
                         [this](const std::string& body) { handleVersionResponse(body); })] {
        const HttpResult result = http.send(request);
        // Network failures and odd answers are dropped without a word.
        const auto* response = std::get_if<HttpResponse>(&result);
        if (!response) return;
        // The body is copied into the main loop task, so handleVersionResponse always runs on the
        // main loop.
        loop.post([handle, body = response->body]() mutable { handle(body); });
    });
}

void UpdateController::handleVersionResponse(const std::string& body) {
    // Parses without exceptions: invalid JSON gives a discarded value, which is not an object and
    // ends here.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object()) return;
    const auto version = json.find("version");
    if (version == json.end() || !version->is_string()) return;
    const std::string latest = version->get<std::string>();
    // An equal, older or non-numeric version ends the check and leaves updateAvailable_ as it was;
    // nothing here sets it back to false.
    if (!isNewer(latest, deps_.currentVersion)) return;

    latestVersion_ = latest;
    updateAvailable_.set(true);
    const auto notes = json.find("releaseNotes");
    showUpdateNotification(latest, notes != json.end() && notes->is_string()
                                       ? notes->get<std::string>()
                                       : std::string(defaultReleaseNotes));
}

void UpdateController::showUpdateNotification(const std::string& version,
                                              const std::string& releaseNotes) {
    // The identifier holds the raw version, while title and body show only the cleaned, shortened
    // text.
    deps_.notifications.show({"velko.update." + version,
                              "Velko Update Available",
                              "Version " + shownVersion(version) + " is ready to install",
                              shownText(releaseNotes, maxReleaseNotesCharacters),
                              {{installAction, "Install Now"}, {remindAction, "Remind Later"}}},
                             [](std::optional<std::string> error) {
                                 if (error)
                                     Log::print("Failed to show update notification: " + *error);
                             });
}

void UpdateController::scheduleUpdateReminder() {
    // Without a known newer version "Remind Later" does nothing.
    if (!latestVersion_) return;
    // The desktop keeps no scheduled notifications: the reminder waits here, for this run.
    reminder_ = deps_.loop.scheduleOnce(reminderDelay, lifetime_.guard([this] {
        // The reminder shows under one fixed identifier, and its display errors are ignored.
        if (!latestVersion_) return;
        deps_.notifications.show(
            {reminderIdentifier,
             "Velko Update Reminder",
             "",
             "Version " + shownVersion(*latestVersion_) + " is still available",
             {{installAction, "Install Now"}, {remindAction, "Remind Later"}}},
            [](std::optional<std::string>) {});
    }));
}

void UpdateController::openDownloadPage() {
    deps_.opener.open(deps_.webOrigin + downloadPath);
}

void UpdateController::handleAction(const std::string& action) {
    // A click on the notification itself counts as "Install Now"; any other action is ignored.
    if (action == installAction || action == DesktopNotifications::defaultAction) {
        openDownloadPage();
    } else if (action == remindAction) {
        scheduleUpdateReminder();
    }
}

}  // namespace velko
