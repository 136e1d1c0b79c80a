/*
 * Checks how a model's answer becomes coaching insights and a result: prefixed lines turn into
 * typed insights, other text falls back to one suggestion, content items join into one text, and
 * the result takes its id and timestamp from the caller, not the answer. Each insight's id is
 * checked as a UUID while the insight is reduced to a comparable tuple.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "llm/GPTResponse.h"
#include "platform/text/Uuid.h"

namespace velko {
namespace {

using InsightType = CoachingInsight::InsightType;
using Items = std::vector<ChatContentItem>;

// What the tests look at in insights: their type, text and confidence. Every id must be a UUID.
using Insight = std::tuple<InsightType, std::string, float>;

std::vector<Insight> insightsIn(const std::vector<CoachingInsight>& insights) {
    std::vector<Insight> fields;
    for (const auto& insight : insights) {
        // Ids vary from run to run, so each is only checked for form and left out of the
        // comparison.
        EXPECT_TRUE(Uuid::isValid(insight.id)) << insight.id;
        fields.emplace_back(insight.type, insight.text, insight.confidence);
    }
    return fields;
}

TEST(ResponseParsing, InsightsComeFromPrefixedLinesOrTheWholeText) {
    struct Case {
        std::string text;
        std::vector<Insight> insights;
    };
    // Lines starting with an upper-case prefix at the first column become insights at that
    // prefix's confidence (suggestion 0.8, warning 0.9, insight 0.85), trimmed of surrounding
    // whitespace including a CRLF's carriage return, and other lines are dropped. With no such
    // line the whole trimmed text becomes one suggestion at 0.7, even when nothing remains, but
    // empty text gives none.
    const std::vector<Case> cases{
        {"SUGGESTION: Ask about budget\nWARNING:  \tThey sound unsure \nJust a remark",
         {Insight(InsightType::suggestion, "Ask about budget", 0.8F),
          Insight(InsightType::warning, "They sound unsure", 0.9F)}},
        {"INSIGHT:Decision maker is absent\r\nSUGGESTION: Book a follow-up",
         {Insight(InsightType::insight, "Decision maker is absent", 0.85F),
          Insight(InsightType::suggestion, "Book a follow-up", 0.8F)}},
        {" INSIGHT: indented\nsuggestion: lower case",
         {Insight(InsightType::suggestion, "INSIGHT: indented\nsuggestion: lower case", 0.7F)}},
        {"\n  Mention the case study  \n",
         {Insight(InsightType::suggestion, "Mention the case study", 0.7F)}},
        {"   ", {Insight(InsightType::suggestion, "", 0.7F)}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(insightsIn(parseInsights(c.text)), c.insights) << c.text;
    }
}

TEST(ResponseParsing, TextOfContentJoinsItemTexts) {
    EXPECT_EQ(extractResponseText(std::nullopt), std::nullopt);
    EXPECT_EQ(extractResponseText(ChatContent("plain")), "plain");
    // Only text items count, joined by a single space; the image item adds nothing.
    EXPECT_EQ(extractResponseText(ChatContent(Items{{"text", "a", std::nullopt},
                                                    {"image_url", std::nullopt, ImageUrl{"x"}},
                                                    {"text", "b", std::nullopt}})),
              "a b");
    EXPECT_EQ(extractResponseText(ChatContent(Items{})), "");
}

TEST(ResponseParsing, ResultCarriesTheRequestIdAndTheAnswersModelAndUsage) {
    // The answer's own id must not reach the result; the request id passed in replaces it.
    GPTAPIResponse answer{"chatcmpl-dropped",
                          "chat.completion",
                          1,
                          "gpt-4o-mini-2024-07-18",
                          {{0, {"assistant", "WARNING: Too pushy"}, "stop"}},
                          {5, 6, 11}};
    const WallTime now{std::chrono::seconds(1767603600)};

    const auto result = parseGPTResponse(answer, "REQ-7", now);
    EXPECT_EQ(result.id, "REQ-7");
    EXPECT_EQ(result.content, "WARNING: Too pushy");
    EXPECT_EQ(insightsIn(result.insights),
              std::vector<Insight>{Insight(InsightType::warning, "Too pushy", 0.9F)});
    EXPECT_EQ(result.usage, (TokenUsage{5, 6, 11}));
    EXPECT_EQ(result.model, "gpt-4o-mini-2024-07-18");
    EXPECT_EQ(result.timestamp, now);

    // With no choices the content falls back to a fixed text, which then parses like any
    // unprefixed answer into one suggestion.
    answer.choices.clear();
    const auto empty = parseGPTResponse(answer, "REQ-8", now);
    EXPECT_EQ(empty.content, "No response generated");
    EXPECT_EQ(
        insightsIn(empty.insights),
        std::vector<Insight>{Insight(InsightType::suggestion, "No response generated", 0.7F)});
}

}  // namespace
}  // namespace velko
