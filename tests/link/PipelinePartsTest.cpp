/*
 * Tests for the pipeline's parts. They cover the Qt preprocessor's scaling, JPEG encoding and
 * debug logging, the conversion of audio samples into network blocks, and building feedback from
 * model insights or canned texts. They also cover PipelineLocalFeedback's local processing and the
 * memory query it makes. The local feedback fixture uses recording doubles, a memory query that
 * always throws and a chooser that always picks index 1, so each run gives the same results.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>

#include "platform/Json.h"

#include "link/LinkDoubles.h"
#include "link/PipelineDoubles.h"
#include "link/PipelineLocalFeedback.h"
#include "link/qt/QtDataPreprocessor.h"
#include "llm/qt/QtScreenImage.h"

namespace velko {
namespace {

using namespace std::chrono_literals;

// --- Preprocessor --------------------------------------------------------------------------------

class PreprocessorTest : public ::testing::Test {
protected:
    test::TestEnvironment env;
    // Screen bounds are always 1920 by 1080, which each prepared frame must carry.
    QtDataPreprocessor preprocessor{{env.pool, env.loop.clock(), env.defaults, [] {
                                         return std::optional<ScreenRect>({0, 0, 1920, 1080});
                                     }}};
};

TEST_F(PreprocessorTest, ImagesAreScaledSoThatTheLargerSideIsAt1280) {
    struct Case {
        int width, height;
        int expectedWidth, expectedHeight;
    };
    // The larger side is brought down to 1280 keeping the aspect ratio: 2560 by 1440 becomes 1280
    // by 720 and 1000 by 2000 becomes 640 by 1280; images within 1280 keep their size.
    const std::vector<Case> cases{
        {1280, 1280, 1280, 1280}, {2560, 1440, 1280, 720}, {1000, 2000, 640, 1280},
        {1281, 100, 1280, 100},   {640, 480, 640, 480},
    };
    for (const auto& c : cases) {
        QImage source(c.width, c.height, QImage::Format_RGB32);
        source.fill(Qt::darkCyan);
        auto image = std::make_shared<const QtScreenImage>(source);
        const ScreenData prepared =
            preprocessor.preprocessImage(image, env.loop.clock().now()).get();
        EXPECT_EQ(prepared.image->width(), c.expectedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(prepared.image->height(), c.expectedHeight) << c.width << "x" << c.height;
        // An image that fits is passed on, not copied.
        EXPECT_EQ(prepared.image == image, c.width <= 1280 && c.height <= 1280);
        EXPECT_EQ(prepared.screenBounds, (ScreenRect{0, 0, 1920, 1080}));
    }
    // scaledSize returns the exact 99.92 for 1281 by 100, while the scaled image above has a whole
    // 100 rows.
    EXPECT_EQ(DataPreprocessor::scaledSize(1281, 100).height, 100.0 * 1280 / 1281);
}

TEST_F(PreprocessorTest, ACapturedBitmapIsScaledWithItsPixelsAndEncodesAsJPEG) {
    ScreenBitmap bitmap(2560, 1440, 0);
    // The left half is red, so after scaling by half, x 100 must stay red and x 1100 must not.
    bitmap.fill({0, 0, 1280, 1440}, 255, 0, 0);
    auto image = std::make_shared<const BitmapScreenImage>(std::move(bitmap));
    const ScreenData prepared = preprocessor.preprocessImage(image, env.loop.clock().now()).get();
    const QImage scaled = QtDataPreprocessor::toQImage(*prepared.image);
    EXPECT_EQ(scaled.size(), QSize(1280, 720));
    EXPECT_EQ(QColor(scaled.pixel(100, 360)).red(), 255);
    EXPECT_EQ(QColor(scaled.pixel(1100, 360)).red(), 0);

    const auto sent = preprocessor.networkScreenData(*prepared.image, 0.8F);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->width, 1280);
    // The network copy keeps the scaled width of 1280.
    EXPECT_EQ(sent->imageData.substr(0, 3), "\xFF\xD8\xFF");  // a JPEG file
}

TEST_F(PreprocessorTest, TheDebugLineComesOncePerImageOnlyInDebugMode) {
    auto image = std::make_shared<const QtScreenImage>(QImage(2000, 100, QImage::Format_RGB32));
    // The first image goes through with debug mode off, so no timing line may appear.
    preprocessor.preprocessImage(image, env.loop.clock().now()).get();
    EXPECT_FALSE(env.log.contains("DataPreprocessor: Image processed in"));
    env.defaults.set("DebugMode", true);
    preprocessor.preprocessImage(image, env.loop.clock().now()).get();
    const auto lines = env.log.lines();
    // The virtual clock does not move during preprocessing, so both times read 0 ms; exactly one
    // line must appear for the one image.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find(
                                           "DataPreprocessor: Image processed in 0ms "
                                           "(resize: 0ms)") != std::string::npos;
                            }),
              1);
}

TEST(AudioBlockTest, BlocksGoOutAsCapturedWithTheirRate) {
    struct Case {
        const char* name;
        AudioSample sample;
        size_t samples;
        int rate;
        bool compressed;
        double duration;
    };
    // With no samples the block is marked compressed at 16000 Hz; with a rate of 0 the samples are
    // dropped, 16000 Hz is reported and the block is not compressed; 1024 frames at 48000 Hz last
    // 1024 / 48000, about 0.0213 s.
    const std::vector<Case> cases{
        {"no samples", {1, 0, {}, 16000}, 0, 16000, true, 0},
        {"no usable rate", {1, 0, {5, 6}, 0}, 0, 16000, false, 0},
        {"1024 frames at 48 kHz",
         {1, 0, std::vector<int16_t>(1024, 100), 48000},
         1024,
         48000,
         true,
         1024.0 / 48000},
    };
    for (const auto& c : cases) {
        const NetworkAudioData audio = DataPreprocessor::extractSamples(c.sample);
        EXPECT_EQ(audio.samples.size(), c.samples) << c.name;
        EXPECT_EQ(audio.samplingRate, c.rate) << c.name;
        EXPECT_EQ(audio.isCompressed, c.compressed) << c.name;
        EXPECT_NEAR(audio.duration, c.duration, 1e-9) << c.name;
    }
    // -32768 maps to -1.0, so samples are scaled by 32768 into the range -1 to 1.
    EXPECT_NEAR(DataPreprocessor::extractSamples({1, 0, {-32768, 16384}, 16000}).samples[0], -1.0,
                1e-6);
}

// --- Local feedback ------------------------------------------------------------------------------

CoachingInsight insight(std::string id, CoachingInsight::InsightType type, float confidence) {
    // Each insight's text is "text " followed by its id, so the expected messages and suggestions
    // name their source.
    return {id, type, "text " + id, confidence};
}

TEST(FeedbackPayloadTest, TheStrongestInsightBecomesTheTipAndTheOthersItsSuggestions) {
    using Type = CoachingInsight::InsightType;
    struct Case {
        const char* name;
        std::vector<CoachingInsight> insights;
        std::string type;
        std::string message;
        float confidence;
        std::optional<std::vector<std::string>> suggestions;
    };
    // The chosen insight gives the type, message and confidence. The texts of the others become
    // suggestions in input order, with nullopt rather than an empty list when there are none. With
    // no insights the response content is used, as a suggestion at 0.8.
    const std::vector<Case> cases{
        {"warnings first",
         {insight("s1", Type::suggestion, 0.8F), insight("w1", Type::warning, 0.9F),
          insight("w2", Type::warning, 0.7F)},
         "warning",
         "text w1",
         0.9F,
         std::vector<std::string>{"text s1", "text w2"}},
        {"insight before suggestion",
         {insight("s1", Type::suggestion, 0.8F), insight("i1", Type::insight, 0.85F)},
         "insight",
         "text i1",
         0.85F,
         std::vector<std::string>{"text s1"}},
        {"one insight",
         {insight("s1", Type::suggestion, 0.6F)},
         "suggestion",
         "text s1",
         0.6F,
         std::nullopt},
        {"none", {}, "suggestion", "the content", 0.8F, std::nullopt},
    };
    for (const auto& c : cases) {
        GPTResponse response;
        response.id = "resp";
        response.content = "the content";
        response.insights = c.insights;
        const FeedbackPayload feedback = makeFeedbackPayload(response);
        EXPECT_EQ(feedback.id, "resp") << c.name;
        EXPECT_EQ(feedback.tipType, c.type) << c.name;
        EXPECT_EQ(feedback.message, c.message) << c.name;
        EXPECT_EQ(feedback.confidence, c.confidence) << c.name;
        EXPECT_EQ(feedback.suggestions, c.suggestions) << c.name;
        EXPECT_EQ(feedback.durationMs, 50) << c.name;
    }
}

TEST(FeedbackPayloadTest, CannedFeedbackHasItsPrefixAFreshIdAndAListedText) {
    // The real random chooser is used, so only properties common to every pick are checked.
    const auto random = systemRandomIndex();
    const std::vector<std::string> fallbacks{
        "Continue the conversation naturally", "Ask an open-ended question",
        "Listen actively and acknowledge", "Build on what was just said",
        "Explore their perspective further"};
    const FeedbackPayload first = makeFallbackFeedback(random);
    const FeedbackPayload second = makeFallbackFeedback(random);
    EXPECT_EQ(first.id.rfind("fallback-", 0), 0U);
    // The prefix is followed by 36 characters, and two calls give different ids.
    EXPECT_EQ(first.id.size(), std::string("fallback-").size() + 36);
    EXPECT_NE(first.id, second.id);
    EXPECT_NE(std::find(fallbacks.begin(), fallbacks.end(), *first.message), fallbacks.end());
    EXPECT_EQ(first.tipType, "suggestion");
    EXPECT_EQ(first.confidence, 0.7F);
    EXPECT_EQ(first.durationMs, 50);
    // A chooser returning n - 1 picks the last text of the immediate list.
    EXPECT_EQ(makeImmediateFeedback([](std::size_t n) { return n - 1; }).message,
              "Share a relevant benefit or feature");
}

class LocalFeedbackTest : public ::testing::Test {
protected:
    test::TestEnvironment env;
    test::TipRecorder overlay;
    ServerResponseHandler handler{env.loop, &overlay};
    test::TimingRecorder timing;
    std::vector<std::string> queries;
    // The memory query records its text and limit, then throws, so the analysis always takes its
    // failure path.
    PipelineLocalFeedback local{{env.loop, env.pool, env.defaults, timing, handler,
                                 [this](const std::string& text, int limit) {
                                     queries.push_back(text + "/" + std::to_string(limit));
                                     throw std::runtime_error("nobody signed in");
                                 },
                                 [](std::size_t) { return std::size_t{1}; }}};
};

TEST_F(LocalFeedbackTest, AFrameProcessedLocallyIsTimedUnderItsThreeKeys) {
    local.processLocally("r", env.loop.clock().now());
    // Ten virtual seconds is long enough for both the immediate and the analysis branches to
    // finish.
    env.loop.advance(10s);

    const std::vector<std::string> immediate{"start FastFeedback r",
                                             "end Transmission r-immediate",
                                             "start Response r-immediate",
                                             "end Response r-immediate",
                                             "start Display r-immediate",
                                             "end FastFeedback r",
                                             "latency"};
    const auto calls = timing.calls();
    ASSERT_GE(calls.size(), immediate.size());
    // Only the first seven calls of the immediate branch have a fixed order; the analysis calls
    // below are checked only for presence, as their place among the others may vary.
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 7), immediate);
    for (const std::string call :
         {"start AIAnalysis r", "end AIAnalysis r", "end Transmission r-ai", "start Response r-ai",
          "end Display r-ai", "end Display r-immediate"}) {
        EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
    }
    EXPECT_TRUE(env.log.contains(
        "📝 [2-PIPELINE] DataPipeline processed locally - actions deferred to 8-second timer"));
    ASSERT_EQ(overlay.shown.size(), 2U);
    // The fallback chosen by index 1, followed by the notice that the panel updates on the timer.
    EXPECT_EQ(overlay.shown[0].text, "Ask an open-ended question");
    EXPECT_EQ(overlay.shown[1].text, "Smart Panel will update via 8-second timer");
    EXPECT_EQ(overlay.shown[1].type, TipModel::TipType::suggestion);
}

TEST_F(LocalFeedbackTest, TheAnalysisAsksTheMemoryAboutTheFirstGoal) {
    struct Case {
        std::optional<nlohmann::json> goals;
        std::string query;
    };
    // With no goals or an empty list the query is "General analysis"; otherwise the first string
    // goal is used, and the leading number 3 is skipped. The limit is always 5.
    const std::vector<Case> cases{
        {std::nullopt, "General analysis/5"},
        {nlohmann::json::array(), "General analysis/5"},
        {nlohmann::json{3, "Close the pilot", "Price"}, "Close the pilot/5"},
    };
    for (const auto& c : cases) {
        if (c.goals) {
            env.defaults.set("MeetingGoals", *c.goals);
        } else {
            env.defaults.remove("MeetingGoals");
        }
        queries.clear();
        local.analyzeLocally("r");
        ASSERT_EQ(queries.size(), 1U);
        EXPECT_EQ(queries.front(), c.query);
    }
    // After the loop only MeetingGoals is set, so role, product and meeting type take their
    // default values.
    const UserContext context = loadUserContext(env.defaults);
    EXPECT_EQ(context.role, "Sales Representative");
    EXPECT_EQ(context.product, "Software Solution");
    EXPECT_EQ(context.meetingType, "Demo");
}

}  // namespace
}  // namespace velko
