#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "accounts/AuthenticationManager.h"
#include "accounts/SignInGate.h"
#include "accounts/views/QtApplicationWindows.h"
#include "accounts/views/SignInWindows.h"
#include "memory/ConversationContextStore.h"
#include "platform/Log.h"
#include "platform/SingleInstance.h"
#include "platform/qt/QtMainLoop.h"
#include "platform/qt/UnixSignals.h"

namespace {

// The links the desktop opened Velko with ("tavrin://auth?..."); options are Qt's.
std::vector<std::string> openedUrls(int argc, char** argv) {
    std::vector<std::string> urls;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') urls.emplace_back(argv[i]);
    }
    return urls;
}

int runApplication(int argc, char** argv, velko::SingleInstance& instance,
                   const std::vector<std::string>& urls) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Velko");
    QApplication::setOrganizationName("Velko");
    QApplication::setQuitOnLastWindowClosed(false);

    // Never destroyed, like the services that hold it: work finishing on a pool thread during
    // shut-down still posts its result here.
    auto& loop = *new velko::QtMainLoop();
    velko::MainLoop::setMain(&loop);
    velko::UnixSignals::quitOnTermination();

    auto& auth = velko::AuthenticationManager::shared();
    velko::QtApplicationWindows windows;
    auth.setSignOutSeams({.windows = &windows});
    velko::SignInWindows signInWindows(velko::SignInServices::shared());
    // The post-sign-in steps of the launch (hot keys, services) join here as they are built.
    // The conversation memory comes first: the vector store and the language-model questions
    // take their session and context from it.
    velko::SignInGate gate(velko::AuthenticationStateManager::shared(),
                           velko::NotificationCenter::defaultCenter(), loop, signInWindows,
                           [] { velko::ConversationContextStore::shared(); });
    auto handOff = instance.listen(loop, [&auth](const std::string& url) { auth.openURLs({url}); });

    velko::Log::line("🎯", "STARTUP", "Velko started");
    gate.start();
    auth.openURLs(urls);
    const int status = QApplication::exec();
    velko::Log::line("🧹", "STARTUP", "Velko stopped");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const auto urls = openedUrls(argc, argv);
    int status = 0;
    {
        // A browser starts a second Velko for every sign-in link: it hands the link over and
        // ends before it touches the display.
        velko::SingleInstance instance(velko::SingleInstance::defaultSocketPath());
        switch (instance.start(urls)) {
            case velko::SingleInstance::Outcome::handedOver: return 0;
            case velko::SingleInstance::Outcome::unreachable: return 1;
            case velko::SingleInstance::Outcome::primary: break;
        }
        status = runApplication(argc, argv, instance, urls);
    }
    // Pool threads may still be inside a key store or network call: end without destroying the
    // statics they use.
    std::fflush(nullptr);
    std::_Exit(status);
}
