#pragma once

#include "llm/OpenAIManager.h"
#include "llm/UsageReporter.h"
#include "platform/MemoryKeychain.h"
#include "support/FakeHttpServer.h"

namespace velko::test {

// The maker's web API taking every usage report, for tests that are not about them.
class AcceptingReporter final : public UsageReporter {
public:
    Future<UsageReportResult> trackAPICall(const UsageReport&) override {
        return readyFuture(UsageReportResult{true, "Success", nullptr});
    }
};

// The system's language-model client, its key stored, with its call trackers, pointed at a local
// server that speaks the chat-completions wire format. Nobody is signed in until the test says so.
struct LocalOpenAI {
    explicit LocalOpenAI(MainLoop& loop)
        : errors(loop),
          costs(loop, reporter),
          calls(loop, center, users),
          client(loop, HttpClient::shared(), keys, errors, server.url("/v1"),
                 QuestionServices{users, costs, calls, ContextSegmentSource::none(),
                                  PipelineTiming::none()}) {
        keys.storeAPIKey("sk-proj-Q7rW2mZk9LpX4vN8bH3cJ6dY", APIKeyProvider::openAI);
    }

    FakeHttpServer server;
    MemoryKeychain keychain;
    KeychainManager keys{keychain};
    ErrorManager errors;
    SettableCurrentUser users;
    NotificationCenter center;
    AcceptingReporter reporter;
    UserCostTracker costs;
    APICallSessionTracker calls;
    OpenAIManager client;
};

}  // namespace velko::test
