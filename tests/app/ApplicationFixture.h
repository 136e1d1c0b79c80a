#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/ConversationServices.h"
#include "app/views/DesktopShell.h"
#include "overlay/OverlayNotifications.h"
#include "platform/qt/DBusDesktopNotifications.h"
#include "platform/secrets/SecretServiceKeychain.h"
#include "support/ChromaRecords.h"
#include "support/FakeHttpServer.h"
#include "support/PrivateKeyring.h"
#include "support/TestEnvironment.h"
#include "support/qt/DesktopParts.h"

namespace velko {

// The application as `main` assembles it, on the platform parts that run here: a private Secret
// Service keyring, the real ChromaDB server of the test services (a collection of the test's
// own), real HTTP, the desktop shell's windows. The maker's web API is a local fake; time is
// virtual.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void storeSession();

    // Signed in from a stored session, with a model that answers every summary with `summary`
    // (its key stays in the private keyring until the test removes it).
    ConversationServices& launchWithSummaryModel(test::FakeHttpServer& openAI,
                                                 const std::string& summary);

    // Half a second of virtual time at a time, each followed by a moment of real time for the
    // store and the model to answer; at most a minute.
    bool advanceUntil(const std::function<bool()>& condition);

    // Quit, and the time it takes to finish (four seconds of virtual time at most); answers
    // whether it finished.
    bool quit();

    void launch();

    // The documents and tags of the test's collection once it holds any (empty after 50 s of
    // virtual time): the client's waits (indexing, verification) are on the virtual clock.
    nlohmann::json storedRecords();

    test::TestEnvironment env;
    std::unique_ptr<test::PrivateKeyring> keyring;
    std::unique_ptr<SecretServiceKeychain> keychain;
    test::FakeHttpServer web;
    std::unique_ptr<DBusDesktopNotifications> notifications;
    // For a test that would show something on the shared desktop.
    bool recordNotifications = false;
    test::DesktopParts parts;
    Application::Addresses addresses;
    std::unique_ptr<Application> app;
    std::unique_ptr<DesktopShell> shell;
};

// The tips the application hands to the overlay, as "DisplayNewTip" carries them.
class ShownTips {
public:
    explicit ShownTips(NotificationCenter& notifications)
        : observer_(
              notifications.observeDirect(overlay_notifications::displayNewTip,
                                          [this](const TipModel& tip) { tips.push_back(tip); })) {}
    std::vector<TipModel> tips;

private:
    ObserverToken observer_;
};

}  // namespace velko
