/*
 * Tests for the pure helpers around `OpenAIManager`: relative-time labels, stutter collapsing,
 * cost estimates, Base64, screenshot PNG encoding and scaling, and the prompt contexts built from
 * conversation segments, screens and audio. The fixture points the client at a local address that
 * no test contacts, since none of these methods send anything. Timestamps are placed relative to
 * the manual loop's wall clock, so ages are exact.
 */
#include <gtest/gtest.h>

#include "TestImages.h"
#include "llm/Base64.h"
#include "llm/OpenAIManager.h"
#include "platform/ManualMainLoop.h"
#include "platform/MemoryKeychain.h"
#include "support/LogCapture.h"

namespace velko {
namespace {

using namespace std::chrono_literals;
using Items = std::vector<ChatContentItem>;
using Failure = ScreenImage::EncodingFailure;

class PromptContextTest : public testing::Test {
protected:
    // Builds a segment dated `age` before the fixture clock's wall time; a negative age dates it
    // in the future.
    ConversationSegment segment(std::string text, Duration age) {
        ConversationSegment s;
        s.text = std::move(text);
        s.timestamp = loop.clock().wallNow() - std::chrono::duration_cast<WallTime::duration>(age);
        return s;
    }

    ManualMainLoop loop;
    test::LogCapture log;
    MemoryKeychain keychain;
    KeychainManager keys{keychain};
    ErrorManager errors{loop};
    OpenAIManager client{loop, HttpClient::shared(), keys, errors, "http://127.0.0.1:9/v1"};
};

TEST_F(PromptContextTest, RelativeTimeCountsWholeUnitsAgo) {
    // Units are whole and rounded down: 90 s gives "1 minute", 2 h 59 min gives "2 hours", and 25
    // h gives "1 day". Anything under a minute, and any future time, is "just now"; a count of one
    // takes the singular.
    const std::vector<std::pair<Duration, std::string>> cases{
        {0s, "just now"},        {30s, "just now"},           {59s, "just now"},
        {90s, "1 minute ago"},   {120s, "2 minutes ago"},     {59min + 59s, "59 minutes ago"},
        {1h, "1 hour ago"},      {2h + 59min, "2 hours ago"}, {25h, "1 day ago"},
        {24h * 9, "9 days ago"}, {-30s, "just now"},          {-(48h), "just now"},
    };
    for (const auto& [age, text] : cases) {
        EXPECT_EQ(client.formatRelativeTime(segment("", age).timestamp), text) << toSeconds(age);
    }
}

TEST_F(PromptContextTest, StutteredWordsAreKeptAtMostTwice) {
    // Words compare without regard to case, non-ASCII letters included, and a run keeps its first
    // two. In the line-break row the pieces hold the breaks, so the three "price\nprice" pieces
    // compare whole and drop to two. Six spaces are five empty pieces, cut to two, leaving three
    // spaces.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"we need need NEED Need a discount", "we need need a discount"},
        {"no no yes no no no", "no no yes no no"},
        {"the\tthe the", "the the"},
        {"price\nprice price\nprice price\nprice", "price\nprice price\nprice"},  // breaks stay
        // Runs of spaces are runs of empty pieces: the first two stay.
        {"a  b", "a  b"},
        {"a   b", "a   b"},
        {"a      b", "a   b"},
        {"Ünïcode üNÏCODE ÜNÏCODE", "Ünïcode üNÏCODE"},
        {"", ""},
    };
    for (const auto& [text, collapsed] : cases) {
        EXPECT_EQ(OpenAIManager::collapseRepeatedWords(text), collapsed) << text;
    }
}

TEST_F(PromptContextTest, CostEstimateUsesThePricesOfTheNamedModel) {
    // The price depends on the model name passed in; zero tokens cost exactly zero.
    EXPECT_NEAR(OpenAIManager::estimateCost("gpt-4o-mini", 1000, 200), 0.00027, 1e-15);
    EXPECT_NEAR(OpenAIManager::estimateCost("gpt-4o", 1000, 200), 0.008, 1e-15);
    // The answer's dated model name is not a price list entry: it costs what "gpt-4o" costs.
    EXPECT_NEAR(OpenAIManager::estimateCost("gpt-4o-mini-2024-07-18", 1000, 200), 0.008, 1e-15);
    EXPECT_EQ(OpenAIManager::estimateCost("gpt-4o", 0, 0), 0.0);
}

TEST_F(PromptContextTest, Base64IsStandardWithPadding) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00\x3f", 4), "//4APw=="},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(base64Encoded(bytes), text);
    // No line breaks are inserted, even in long output.
    EXPECT_EQ(base64Encoded(std::string(100, 'x')).find('\n'), std::string::npos);
}

TEST_F(PromptContextTest, Base64DecodesOnlyWellFormedText) {
    // Only whole four-character groups decode, with padding allowed solely at the end and never
    // more than two characters of it; anything else gives no value rather than a partial result.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9vYmFy", "foobar"},
        {"//4APw==", std::string("\xff\xfe\x00\x3f", 4)},
        {"Zm9", std::nullopt},       // not whole groups
        {"Zg==Zm8=", std::nullopt},  // padding before the last group
        {"Z===", std::nullopt},      // more padding than a group can have
        {"====", std::nullopt},
        {"Z=g=", std::nullopt},
        {"Zm9*", std::nullopt},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(base64Decoded(text), bytes) << text;
}

TEST_F(PromptContextTest, ScreenshotEncodesAsPNGOrSaysWhereItFailed) {
    // A 32×24 solid image round-trips through a data URL with its size and colour intact.
    const auto encoded = OpenAIManager::imageToBase64PNG(*test::solidScreenshot(32, 24));
    ASSERT_TRUE(encoded);
    const QImage decoded = test::imageOfDataURL("data:image/png;base64," + *encoded);
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.size(), QSize(32, 24));
    EXPECT_EQ(decoded.pixelColor(5, 5), QColor(20, 120, 220));
    const auto png = QByteArray::fromBase64(QByteArray::fromStdString(*encoded));
    // The log reports the PNG byte count and the Base64 length, both recomputed here from the
    // result.
    EXPECT_TRUE(log.contains("✅ [OpenAI] Image converted to base64 (" + std::to_string(png.size()) +
                             " bytes -> " + std::to_string(encoded->size()) + " chars)"));

    // A null image and a failing bitmap step share one message; a PNG failure has its own. Each
    // failure logs exactly that single line and returns no value.
    const std::vector<std::pair<std::shared_ptr<const ScreenImage>, std::string>> failures{
        {std::make_shared<QtScreenImage>(QImage()),
         "⚠️ [OpenAI] Failed to get bitmap representation of image"},
        {std::make_shared<test::UnencodableImage>(Failure::noBitmap),
         "⚠️ [OpenAI] Failed to get bitmap representation of image"},
        {std::make_shared<test::UnencodableImage>(Failure::notPNG),
         "⚠️ [OpenAI] Failed to convert image to PNG format"},
    };
    for (const auto& [image, line] : failures) {
        log.clear();
        EXPECT_EQ(OpenAIManager::imageToBase64PNG(*image), std::nullopt);
        EXPECT_EQ(log.lines(), std::vector<std::string>{line});
    }
}

// The model reads a picture at 2048 pixels on its longer side at most: a larger screen goes
// scaled down to that, its proportions kept; a smaller one as it is.
TEST_F(PromptContextTest, AScreenLargerThanTheModelReadsIsScaledDown) {
    // The longer side is capped at 2048 and both sides scale by the same factor: 4096×2304 halves
    // to 2048×1152. An image already within 2048 is left unchanged.
    const std::vector<std::pair<QSize, QSize>> cases{
        {{4096, 2304}, {2048, 1152}},
        {{2304, 4096}, {1152, 2048}},
        {{2048, 1536}, {2048, 1536}},
        {{640, 400}, {640, 400}},
    };
    for (const auto& [captured, sent] : cases) {
        const auto encoded = OpenAIManager::imageToBase64PNG(
            *test::solidScreenshot(captured.width(), captured.height()));
        ASSERT_TRUE(encoded);
        const QImage decoded = test::imageOfDataURL("data:image/png;base64," + *encoded);
        EXPECT_EQ(decoded.size(), sent) << captured.width() << "x" << captured.height();
        EXPECT_EQ(decoded.pixelColor(sent.width() / 2, sent.height() / 2), QColor(20, 120, 220));
    }
}

TEST_F(PromptContextTest, ContextAwarePromptListsTheFirstFiveSegments) {
    // Only the first five segments appear, in the order given rather than by age, so "3 minutes
    // ago" follows "1 day ago". The first segment's stutter is collapsed.
    const std::vector<ConversationSegment> segments{
        segment("So so so SO the budget is fixed", 30s),
        segment("Can you send the ROI study?", 90s),
        segment("We signed with a competitor last year", 2h + 59min),
        segment("Our renewal is in March", 26h),
        segment("Finance needs to approve", 3min),
        segment("sixth", 1s),
        segment("seventh", 1s),
    };
    const auto context =
        client.buildContextAwareContext("What did they say about budget?", segments, std::nullopt);
    // Each segment is a bullet with its relative time in brackets, placed between the fixed
    // instructions and the closing sentence.
    const std::string system =
        "You are an intelligent assistant with access to the user's conversation history and "
        "screen content.\n\nYour goal is to provide helpful, contextual responses that:\n"
        "1. Reference specific details from recent conversations when relevant\n"
        "2. Analyze screen content when provided and relate it to the conversation context\n"
        "3. Mention participants by name when appropriate\n"
        "4. Provide actionable suggestions based on what was actually discussed\n"
        "5. Connect visual information with conversation history for deeper insights\n\n"
        "When both conversation history and screen content are available, look for connections "
        "between what's displayed and what was previously discussed."
        "\n\nRecent conversation context:\n"
        "\n• [just now] So so the budget is fixed"
        "\n• [1 minute ago] Can you send the ROI study?"
        "\n• [2 hours ago] We signed with a competitor last year"
        "\n• [1 day ago] Our renewal is in March"
        "\n• [3 minutes ago] Finance needs to approve"
        "\n\nUse this conversation history to provide contextual responses and identify "
        "connections with any screen content.";
    EXPECT_EQ(context.messages,
              (std::vector<ChatMessage>{{"system", system},
                                        {"user", "What did they say about budget?"}}));
}

TEST_F(PromptContextTest, ScreenJoinsTheQuestionAsTextAndImage) {
    // Three screens: text with an encodable image, empty text, and text with an image that cannot
    // be encoded.
    const ScreenData withText(test::solidScreenshot(8, 8), WallTime{}, ScreenRect{},
                              "Q3 pipeline: $1.2M");
    const ScreenData emptyText(test::solidScreenshot(8, 8), WallTime{}, ScreenRect{}, "");
    const ScreenData unencodable(std::make_shared<test::UnencodableImage>(Failure::notPNG),
                                 WallTime{}, ScreenRect{}, "Q3 pipeline: $1.2M");
    // The second message is the user's; with a screen its content is a list of items, not a plain
    // string.
    const auto userOf = [&](const ScreenData& screen) {
        return std::get<Items>(
            client.buildContextAwareContext("Is this right?", {}, screen).messages.at(1).content);
    };

    const auto items = userOf(withText);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0],
              (ChatContentItem{"text", "Is this right?\n\nScreen text content:\nQ3 pipeline: $1.2M",
                               std::nullopt}));
    EXPECT_EQ(items[1].type, "image_url");
    EXPECT_EQ(test::imageOfDataURL(items[1].imageUrl.value().url).size(), QSize(8, 8));
    EXPECT_TRUE(log.contains("✅ [SMART MODE ENHANCED] Added screenshot to context-aware analysis"));

    // Empty screen text adds no "Screen text content" section to the question.
    EXPECT_EQ(userOf(emptyText).at(0).text, "Is this right?");
    log.clear();
    // When encoding fails, the text item is kept, the image item is dropped, and no success line
    // is logged.
    EXPECT_EQ(userOf(unencodable),
              (Items{{"text", "Is this right?\n\nScreen text content:\nQ3 pipeline: $1.2M",
                      std::nullopt}}));
    EXPECT_FALSE(log.contains("Added screenshot"));
}

TEST_F(PromptContextTest, CustomPromptAddsTheScreenAndTheAudioNote) {
    const std::string prompt = "Summarise the call in two sentences.";
    // Builds audio with `samples` samples and a stated duration; the tests show the note is added
    // only when samples exist.
    const auto audio = [](size_t samples, double duration) {
        return AudioData{std::vector<float>(samples, 0.1f), 16000, false, duration};
    };
    const ScreenData screen(test::solidScreenshot(8, 8), WallTime{}, ScreenRect{}, "Pricing page");

    // Audio with no samples adds no message, so only the system prompt is sent.
    EXPECT_EQ(client.buildCustomPromptContext(audio(0, 12.5), std::nullopt, prompt).messages,
              (std::vector<ChatMessage>{{"system", prompt}}));
    // The note gives the duration with one decimal place.
    EXPECT_EQ(client.buildCustomPromptContext(audio(160, 3), std::nullopt, prompt).messages,
              (std::vector<ChatMessage>{
                  {"system", prompt}, {"user", "Recent audio activity detected. Duration: 3.0s"}}));

    log.clear();
    // The order is system prompt, screen message, then audio note.
    const auto full = client.buildCustomPromptContext(audio(160, 12.5), screen, prompt).messages;
    ASSERT_EQ(full.size(), 3u);
    const auto& items = std::get<Items>(full[1].content);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].text,
              "Please analyze what you see on my screen.\n\nScreen text content:\nPricing page");
    // Skips the 22 characters of the "data:image/png;base64," prefix, so the logged length can be
    // checked against the Base64 text alone.
    const std::string base64 = items[1].imageUrl.value().url.substr(22);
    EXPECT_TRUE(log.contains("✅ [OpenAI] Added screenshot to API request (" +
                             std::to_string(base64.size()) + " chars)"));
    EXPECT_EQ(full[2], (ChatMessage{"user", "Recent audio activity detected. Duration: 12.5s"}));

    log.clear();
    // A screen with no text and an image that fails at the bitmap step.
    const ScreenData broken(std::make_shared<test::UnencodableImage>(Failure::noBitmap), WallTime{},
                            ScreenRect{});
    const auto withoutImage = client.buildCustomPromptContext(std::nullopt, broken, prompt);
    EXPECT_EQ(std::get<Items>(withoutImage.messages.at(1).content),
              (Items{{"text", "Please analyze what you see on my screen.", std::nullopt}}));
    // The encoder's own failure line comes first, followed by the request builder's line.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "⚠️ [OpenAI] Failed to get bitmap representation of image",
                               "⚠️ [OpenAI] Failed to encode screenshot for API request"}));
}

}  // namespace
}  // namespace velko
