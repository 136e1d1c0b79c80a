#include "app/Application.h"

#include "app/CommandLine.h"
#include "app/ConversationServices.h"
#include "app/RegisteredDefaults.h"
#include "model/Endpoints.h"
#include "platform/Log.h"
#include "platform/TaskPool.h"
#include "platform/UserDefaults.h"

namespace velko {

Application::Addresses Application::Addresses::fromEnvironment() {
    return {Endpoints::webOrigin(), OpenAIManager::baseURLFromEnvironment(),
            AuthenticationStateManager::developerTokenFromEnvironment(), CollectionLocation{},
            homeFolder()};
}

Application::Application(Platform parts, Addresses where)
    : platform(parts),
      addresses(std::move(where)),
      settingsAnnouncement_(platform.defaults.announceChanges(platform.notifications)),
      errors(platform.loop),
      keys(platform.keychain),
      tokens(platform.keychain, platform.pool),
      webAPI(platform.http, platform.pool, addresses.webOrigin),
      authState({platform.loop, platform.defaults, tokens, webAPI, platform.notifications,
                 currentUser, addresses.developerToken}),
      auth({authState, platform.defaults, platform.urlOpener, platform.notifications,
            platform.loop.clock(), addresses.webOrigin, SignOutSeams{}}),
      requestCache(platform.loop),
      usageReporter(webAPI),
      costs(platform.loop, usageReporter, platform.pool),
      apiCalls(platform.loop, platform.notifications, currentUser),
      openAI(platform.loop, platform.http, keys, errors, addresses.openAIBaseURL,
             QuestionServices{currentUser, costs, apiCalls, conversationContext,
                              PipelineTiming::none()}),
      participants(platform.defaults, platform.loop.clock()),
      contextCache(platform.loop, platform.notifications),
      overlay({platform.loop, platform.notifications, platform.defaults, errors,
               platform.overlayPanels}) {
    errors.setTipDisplay(&overlay);
}

Application::~Application() {
    // The gate goes first: no sign-in may start the conversation services while they go.
    gate_.reset();
    conversation_.reset();
    updates_.reset();
    if (seeding_.isValid()) seeding_.get();
}

void Application::launch(SignInWindowPresenter& signInWindows,
                         const std::vector<std::string>& links) {
    Log::line("🚀", "STARTUP", "Velko starting...");
    seeding_ =
        platform.pool.run([&keys = keys] { RegisteredDefaults::seedOpenAIKeyInKeychain(keys); });
    RegisteredDefaults::registerDefaultSettings(platform.defaults);
    updates_.emplace(UpdateController::Dependencies{
        platform.loop, platform.pool, platform.http, platform.desktopNotifications,
        platform.urlOpener, addresses.webOrigin, CommandLine::versionNumber(), [this] {
            if (showNotificationPermissionAlert) showNotificationPermissionAlert();
        }});
    gate_.emplace(authState, platform.notifications, platform.loop, signInWindows,
                  [this] { startConversationServices(); });
    gate_->start();
    auth.openURLs(links);
}

void Application::startConversationServices() {
    if (conversation_) return;
    conversation_ = std::make_unique<ConversationServices>(*this);
    if (onConversationServicesStarted) onConversationServicesStarted(*conversation_);
}

}  // namespace velko
