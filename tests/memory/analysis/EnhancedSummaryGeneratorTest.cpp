/*
 * Tests the generator that turns conversation segments into a bulleted summary by asking a local
 * chat-completions server. Fake analysis engines and a recording publisher take the place of the
 * context store. Each test queues a canned completion on the fake HTTP server, runs generation on
 * a shared pool worker, then drains the manual main loop so that main-thread publication can land.
 * The checks cover the exact system prompt sent, trimming of the answer, the order of the stage
 * and summary log lines, a failed call publishing nothing new, and how personalisation and screen
 * insights are gathered into the enhanced context.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/Json.h"

#include "llm/LocalOpenAI.h"
#include "memory/analysis/EmptyScreenImage.h"
#include "memory/analysis/EnhancedSummaryGenerator.h"
#include "platform/ManualMainLoop.h"
#include "support/FakeEngines.h"
#include "support/FakeHttpServer.h"
#include "support/LogCapture.h"

namespace velko {
namespace {

using nlohmann::json;
using S = ConversationStage;

// Chat-completions route on the fake server; every enqueue in this file registers its canned
// answer under this path with POST.
constexpr const char* kPath = "/v1/chat/completions";
// The account the segments were read for, handed back with what is published.
constexpr std::uint64_t kAccount = 7;

// Wraps the given text as the assistant message of a single-choice chat.completion body and serves
// it as JSON; only the content varies between tests, while the id, model and token counts stay
// fixed.
test::CannedResponse completion(const std::string& content) {
    const json body{
        {"id", "chatcmpl-summary"},
        {"object", "chat.completion"},
        {"created", 1767603600},
        {"model", "gpt-4o-mini-2024-07-18"},
        {"choices",
         {{{"index", 0},
           {"message", {{"role", "assistant"}, {"content", content}}},
           {"finish_reason", "stop"}}}},
        {"usage", {{"prompt_tokens", 420}, {"completion_tokens", 60}, {"total_tokens", 480}}},
    };
    return test::CannedResponse::json(body.dump());
}

// The context store's side: what was published, and on which thread.
class FakePublisher final : public SummaryPublisher {
public:
    explicit FakePublisher(MainLoop& loop) : loop_(loop) {}

    // Checks on each call that the account passed through is the one the segments were read for
    // and that publication runs on the main thread. It then appends the pair and adopts the new
    // stage, so currentConversationStage reports it on the next pass.
    void publishSummary(const std::string& summary, ConversationStage newStage,
                        std::uint64_t account) override {
        EXPECT_EQ(account, kAccount);
        EXPECT_TRUE(loop_.isMainThread());
        published.emplace_back(summary, newStage);
        stage = newStage;
    }
    // Unlike publishSummary this makes no thread check, and it writes through Guarded so the test
    // can read the list after the worker is done.
    void recordGeneratedSummary(const std::string& summary, WallTime,
                                std::uint64_t account) override {
        EXPECT_EQ(account, kAccount);
        recorded.write([&](auto& r) { r.push_back(summary); });
    }
    // The stage the generator compares a detection against; it starts at discovery, so a detected
    // discovery counts as no change in the first test.
    ConversationStage currentConversationStage() const override { return stage; }
    std::vector<std::string> activeParticipants() const override { return {}; }

    // Plain vector: it is only appended to in publishSummary, which expects the main thread, and
    // it is read by the test after the loop drains.
    std::vector<std::pair<std::string, ConversationStage>> published;
    Guarded<std::vector<std::string>> recorded;
    std::atomic<ConversationStage> stage{ConversationStage::discovery};

private:
    MainLoop& loop_;
};

class EnhancedSummaryGeneratorTest : public testing::Test {
protected:
    // Signs a user in to the local client before any test runs generation.
    EnhancedSummaryGeneratorTest() { llm.users.set(SignedInUser{"user-42", "dana@example.com"}); }

    // Builds a segment with an empty id, the given speaker and text, and the manual clock's
    // current wall time; the last two members are left empty.
    ConversationSegment said(std::string speaker, std::string text) {
        return {"", std::move(text), std::move(speaker), loop.clock().wallNow(), {}, {}};
    }

    // Generates on a pool worker, as the store does, and lets the main loop catch up. Answers
    // the summary, or the error's text.
    std::string generate(const std::vector<ConversationSegment>& segments) {
        // Capturing segments by reference holds because this function does not return until the
        // task has finished.
        auto done = TaskPool::shared().run([&] {
            try {
                return generator.generateEnhancedSummary(segments, kAccount);
            } catch (const OpenAIError& error) {
                // Turns an OpenAIError into a string starting with "error: ", so a failing call
                // can be checked as a return value; other exception types are not caught here.
                return std::string("error: ") + error.what();
            }
        });
        // Drives the manual loop until the pool task reports ready, so main-thread work that
        // generation posts gets a chance to run while the test waits.
        EXPECT_TRUE(loop.runUntil([&] { return done.isReady(); }));
        // A publication posted just before the task finished may still be queued; draining it here
        // makes it visible to the checks that follow.
        loop.runUntilIdle();
        return done.get();
    }

    json lastMessages() const {
        // Parses the body of the most recent request the fake server received and returns its
        // messages array; at throws if the body has no messages key.
        return json::parse(openAI.lastRequest().value().body).at("messages");
    }

    ManualMainLoop loop;
    test::LogCapture log;
    test::LocalOpenAI llm{loop};
    // These references point into llm, so llm must be declared above them; members are built in
    // declaration order.
    test::FakeHttpServer& openAI = llm.server;
    OpenAIManager& client = llm.client;
    NotificationCenter& center = llm.center;
    test::FakeEngines fakes;
    // Built from fakes, which must come first for the same declaration-order reason.
    AnalysisEngines engines = fakes.engines();
    ContextCacheManager cache{loop, center};
    IntelligenceOrchestrator orchestrator{engines, cache, PipelineTiming::none(), center,
                                          loop.clock()};
    FakePublisher publisher{loop};
    // Constructed last, after every collaborator it is handed; publications go to publisher and
    // completions go through client.
    EnhancedSummaryGenerator generator{publisher, orchestrator, engines,
                                       client,    loop,         TaskPool::shared()};
};

// The answer arrives with a leading newline, indentation and a trailing newline, and only the
// bullet line survives trimming. The stage stays discovery because the fake detector defaults to
// discovery and the publisher starts there.
TEST_F(EnhancedSummaryGeneratorTest, SendsTheFiveBulletPromptAndPublishesTheTrimmedAnswer) {
    openAI.enqueue("POST", kPath, completion("\n  • Dana wants a quote by Friday\n"));
    const auto summary = generate(
        {said("Dana", "Hello,"), said("Sam", "we need a quote"), said("Dana", "by Friday")});

    EXPECT_EQ(summary, "• Dana wants a quote by Friday");
    const json messages = lastMessages();
    ASSERT_GE(messages.size(), 1u);
    EXPECT_EQ(messages[0].at("role"), "system");
    // Compared as one exact string, so any change to the wording, the whitespace or the history
    // format (one "speaker: text" per line) fails this check.
    EXPECT_EQ(messages[0].at("content"),
              "Generate EXACTLY 5 meeting intelligence bullets using the data provided.\n\n"
              "CONVERSATION HISTORY:\nDana: Hello,\nSam: we need a quote\nDana: by Friday"
              "\n\n\n\n\n\n\n"
              "Generate exactly 5 bullets (10-12 words each):\n"
              "1. PRIMARY ENTITY + ACTION: Key participant and their current focus\n"
              "2. TOPIC EVOLUTION: How main topic is progressing/trending  \n"
              "3. KEY DISCUSSION POINT: Most discussed topic with speaker attribution\n"
              "4. RECENT DEVELOPMENT: What changed in last 2-3 minutes of conversation\n"
              "5. NEXT CONSIDERATION: Open question or pending decision from dialogue\n\n"
              "Format: • [10-12 words of meeting intelligence]");

    // Exactly one publication carries the trimmed text and the unchanged stage, and the same text
    // is recorded once.
    EXPECT_EQ(publisher.published,
              (std::vector<std::pair<std::string, ConversationStage>>{{summary, S::discovery}}));
    EXPECT_EQ(publisher.recorded.get(), (std::vector<std::string>{summary}));
    EXPECT_FALSE(log.contains("[STAGE UI]")) << "the stage did not change";
    // The combined text joins the three segment texts with single spaces and is logged with a
    // trailing ellipsis.
    EXPECT_TRUE(log.contains("   Combined text: 'Hello, we need a quote by Friday...'"));
    EXPECT_TRUE(
        log.contains("🎯 [DEBUG UI UPDATE] Updated currentConversationSummary with 30 characters"));
}

// A detected closing stage differs from the publisher's discovery, so the generator announces the
// change. The check finds the stage log line and requires it to come before the first
// summary-update line.
TEST_F(EnhancedSummaryGeneratorTest, AChangedStageIsAnnouncedBeforeTheSummary) {
    fakes.stage.set({S::closing, 0.8F, "", {}, {}});
    openAI.enqueue("POST", kPath, completion("• Ready to sign"));
    generate({said("Dana", "Send the contract")});

    EXPECT_EQ(
        publisher.published,
        (std::vector<std::pair<std::string, ConversationStage>>{{"• Ready to sign", S::closing}}));
    const auto lines = log.lines();
    const auto stageLine =
        std::find(lines.begin(), lines.end(), "🎭 [STAGE UI] Updated to: 🤝 Closing");
    const auto summaryLine = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("🎯 [DEBUG UI UPDATE]");
    });
    ASSERT_NE(stageLine, lines.end());
    // Iterator order in the captured log mirrors the order of the two log calls.
    EXPECT_LT(stageLine, summaryLine);
}

// The second pass detects closing, but its completion call gets a 500. Neither that stage nor any
// summary from that pass reaches the publisher, and the earlier summary stays the only one.
TEST_F(EnhancedSummaryGeneratorTest, AFailedCallKeepsThePreviousSummary) {
    openAI.enqueue("POST", kPath, completion("• First summary"));
    generate({said("Dana", "Hello there")});
    fakes.stage.set({S::closing, 0.8F, "", {}, {}});
    openAI.enqueue(
        "POST", kPath,
        test::CannedResponse::json(
            R"({"error":{"message":"The server had an error","type":"server_error"}})", 500));

    const auto outcome = generate({said("Dana", "Send the contract")});
    // The failure surfaces through generate's catch rather than as a published summary.
    EXPECT_TRUE(outcome.starts_with("error: ")) << outcome;
    EXPECT_EQ(publisher.published, (std::vector<std::pair<std::string, ConversationStage>>{
                                       {"• First summary", S::discovery}}));
    EXPECT_EQ(publisher.recorded.get(), (std::vector<std::string>{"• First summary"}));
    EXPECT_FALSE(log.contains("[STAGE UI]"));
}

// Without a profile getPersonalizationContext returns nothing. Once a profile exists, the context
// carries the detected closing stage at the top level, while the personalisation block reports the
// string "discovery".
TEST_F(EnhancedSummaryGeneratorTest, PersonalisationNeedsAProfileAndAlwaysSaysDiscovery) {
    const std::vector segments{said("Dana", "one"), said("Sam", "two"), said("Dana", "three")};
    EXPECT_FALSE(generator.getPersonalizationContext(segments));

    fakes.hasProfile = true;
    fakes.stage.set({S::closing, 0.9F, "", {}, {}});
    const auto context = generator.gatherEnhancedContext(segments);
    EXPECT_EQ(context.conversationStage, S::closing);
    ASSERT_TRUE(context.personalizationContext);
    EXPECT_EQ(context.personalizationContext->currentStage, "discovery");
    auto participants = context.personalizationContext->participants;
    // The three segments name two distinct speakers, so repeated speakers are collapsed into one
    // entry each.
    std::sort(participants.begin(), participants.end());  // in any order
    EXPECT_EQ(participants, (std::vector<std::string>{"Dana", "Sam"}));
    EXPECT_EQ(context.personalizationContext->conversation.size(), 3U);
    EXPECT_EQ(context.personalizationContext->conversation[2].text, "three");
    // No screen context or latest screen is set on the fakes, so no screen content is attached.
    EXPECT_FALSE(context.personalizationContext->screenContent);
}

TEST_F(EnhancedSummaryGeneratorTest, ScreenInsightsComeOnlyFromTheLatestScreen) {
    // The orchestration finds a screen context with a strong insight...
    fakes.screenContext.set(test::screenShowing("slide"));
    // The orchestrator's path would see this insight at 0.9 on the slide context.
    fakes.insights.set(
        {{InsightType::contextualOpportunity, "Confirm the timeline", 0.9, "", "", ""}});
    // With no latest screen the list is empty, even though the orchestration found a context and a
    // strong insight.
    EXPECT_TRUE(generator.gatherEnhancedContext({said("Dana", "hi")}).multiModalInsights.empty());
    // ...but the context carries the latest capture's insights, unweighted.
    fakes.latestScreen.set(
        ScreenData(EmptyScreenImage::shared(), WallTime{}, ScreenRect{}, "pricing page"));
    const auto insights = generator.gatherEnhancedContext({said("Dana", "hi")}).multiModalInsights;
    ASSERT_EQ(insights.size(), 1u);
    // 0.9 is the fake's value as given, so no stage or topic weighting is applied on this path.
    EXPECT_DOUBLE_EQ(insights[0].confidence, 0.9);
}

}  // namespace
}  // namespace velko
