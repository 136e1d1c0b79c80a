#include "accounts/AuthenticationManager.h"

#include "platform/Json.h"

#include "accounts/UrlComponents.h"
#include "model/Endpoints.h"
#include "platform/Log.h"
#include "platform/text/Uuid.h"

namespace velko {
namespace {

// Later items win; an item without "=" removes what came before under its name.
std::map<std::string, std::string> queryMap(const std::vector<QueryItem>& items) {
    std::map<std::string, std::string> map;
    for (const auto& item : items) {
        if (item.value) {
            map[item.name] = *item.value;
        } else {
            map.erase(item.name);
        }
    }
    return map;
}

// Present and not empty: an empty user id would scope data to nobody in particular.
const std::string* nonEmpty(const std::map<std::string, std::string>& map, const char* key) {
    const auto it = map.find(key);
    return it == map.end() || it->second.empty() ? nullptr : &it->second;
}

}  // namespace

AuthenticationManager::AuthenticationManager(Dependencies dependencies)
    : deps_(std::move(dependencies)) {}

void AuthenticationManager::startWebSignIn(const std::string& method) {
    const std::string session = Uuid::random();
    deps_.defaults.set(pendingSessionKey, session);
    const std::string address = deps_.webOrigin + "/login?app=tavrin&method=" + method +
                                "&session=" + session + "&redirect=tavrin://auth";
    const auto url = UrlComponents::parse(address);
    if (!url || !url->isWebAddress()) {
        Log::print("Failed to create authentication URL");
        signInPageNotOpened(deps_.notifications,
                            "Velko could not make the address of the sign-in page from \"" +
                                deps_.webOrigin +
                                "\". Set VELKO_WEB_ORIGIN to the web site's address.");
        return;
    }
    if (deps_.webOrigin == Endpoints::unsetWebOrigin) {
        signInPageNotOpened(deps_.notifications,
                            "No browser could open the sign-in page: no web site is set for "
                            "signing in. Set VELKO_WEB_ORIGIN to its address and start Velko "
                            "again.");
        return;
    }
    // The opener may find out late, on a thread of its own: the bus outlives the manager.
    deps_.opener.openWatched(address, [&bus = deps_.notifications, address] {
        signInPageNotOpened(bus,
                            "No browser could open the sign-in page. To sign in, open this "
                            "address in a browser:\n\n" +
                                address);
    });
}

void AuthenticationManager::signInPageNotOpened(NotificationCenter& bus,
                                                const std::string& message) {
    Log::line("⚠️", "AUTH", "Sign-in page not opened");
    bus.post(AccountNotifications::signInPageNotOpened, {message});
}

void AuthenticationManager::openURLs(const std::vector<std::string>& urls) {
    for (const auto& text : urls) {
        const auto url = UrlComponents::parse(text);
        if (url && url->scheme() == "tavrin" && url->host() == "auth") handleAuthCallback(text);
    }
}

void AuthenticationManager::handleAuthCallback(std::string_view text) {
    const auto url = UrlComponents::parse(text);
    const auto items = url ? url->queryItems() : std::nullopt;
    if (!items) {
        refuse("Invalid callback URL");
        return;
    }
    const QueryMap query = queryMap(*items);
    // No session token is anywhere near this long: such a link is made to fill the memory, the
    // key store and every request header.
    if (const auto token = query.find("token");
        token != query.end() && token->second.size() > maxTokenBytes) {
        refuse("Invalid callback URL");
        return;
    }
    if (!matchesPendingSession(query)) {
        refuse("Invalid session");
        return;
    }
    if (nonEmpty(query, "token") && nonEmpty(query, "user_id") && nonEmpty(query, "email")) {
        completeSignIn(query);
    } else if (const auto error = query.find("error"); error != query.end()) {
        refuse(error->second);
    } else {
        refuse("Authentication failed");
    }
}

// Shown to the user, and nothing more: a stray link must not end, or even touch, the session of
// whoever is signed in.
void AuthenticationManager::refuse(const std::string& message) {
    Log::line("⚠️", "AUTH", "Sign-in callback refused: " + message);
    deps_.notifications.post(AccountNotifications::signInLinkRefused, {message});
}

// A sign-in must have been started here, and the callback must echo its id exactly: anything
// else is a page or program trying to sign the application in as someone.
bool AuthenticationManager::matchesPendingSession(const QueryMap& query) const {
    const auto pending = deps_.defaults.stringValue(pendingSessionKey);
    const auto echoed = query.find("session");
    return pending && !pending->empty() && echoed != query.end() && echoed->second == *pending;
}

void AuthenticationManager::completeSignIn(const QueryMap& query) {
    const auto name = query.find("name");
    const auto provider = query.find("provider");
    const User user{query.at("user_id"), query.at("email"),
                    name == query.end() ? std::nullopt : std::optional(name->second),
                    provider != query.end() && provider->second == "google"
                        ? User::AuthProvider::google
                        : User::AuthProvider::email,
                    deps_.clock.wallNow()};
    if (!deps_.state.signIn(user, query.at("token"))) {
        refuse("Authentication failed");
        return;
    }
    // Used up: the same callback cannot sign anyone in a second time.
    deps_.defaults.remove(pendingSessionKey);
    deps_.notifications.post(AccountNotifications::userDidSignIn);
}

void AuthenticationManager::signOut() {
    deps_.state.signOut();
    closeWindowsAndStopAudio();
    // The HTTP client keeps no response cache and no cookies, so there is no web data to clear.
    deps_.notifications.post(AccountNotifications::userDidSignOut);
}

void AuthenticationManager::closeWindowsAndStopAudio() {
    if (auto* overlay = deps_.seams.overlay) overlay->hideAllWindows();
    if (auto* windows = deps_.seams.windows) windows->closeWindowsWithTitleContaining("Settings");
    auto* audio = deps_.seams.audioMonitor;
    if (audio && audio->isManuallyStarted() && audio->isEngineRunning()) audio->stopMonitoring();
}

}  // namespace velko
