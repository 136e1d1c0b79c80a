#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "TopicsFixture.h"
#include "analysis/topics/ExtractionMemo.h"
#include "analysis/topics/TopicEntityExtractor.h"
#include "platform/VirtualClock.h"
#include "platform/language/TestWordTagger.h"

namespace velko::topics {
namespace {

using namespace std::chrono_literals;

// The test tagger, counting the texts it reads.
class CountingTagger final : public WordTagger {
public:
    explicit CountingTagger(std::map<std::string, TestWordTagger::Tags> words)
        : tagger_(std::move(words)) {}
    bool isAvailable() const override { return true; }
    std::vector<TaggedToken> tag(std::string_view text) const override {
        ++reads;
        return tagger_.tag(text);
    }
    mutable std::atomic<int> reads{0};

private:
    TestWordTagger tagger_;
};

class RememberedReadingsTest : public ::testing::Test {
protected:
    VirtualClock clock;
    CountingTagger tagger{{{"budget", {NameTag::none, WordClass::noun}},
                           {"contract", {NameTag::none, WordClass::noun}}}};
    std::vector<std::string> known;
    TopicEntityExtractor extractor{tagger, clock, [this] { return known; }};
    const std::string said = "um so priya said the budget for the contract is uh tight";
};

// A text read again in the session is not read again: the same topics and entities, as new
// records of the time asked.
TEST_F(RememberedReadingsTest, ATextReadAgainGivesTheSameFindsAsNewRecords) {
    const auto first = extractor.extractTopicsAndEntities(said);
    clock.advance(8s);
    const auto again = extractor.extractTopicsAndEntities(said);

    EXPECT_EQ(tagger.reads.load(), 1);
    ASSERT_FALSE(first.topics.empty());
    EXPECT_EQ(linesOf(again.topics), linesOf(first.topics));
    EXPECT_EQ(linesOf(again.entities), linesOf(first.entities));
    EXPECT_EQ(again.confidence, first.confidence);
    EXPECT_NE(again.topics.front().id, first.topics.front().id);
    EXPECT_EQ(again.topics.front().firstMentioned, clock.wallNow());
    ASSERT_FALSE(again.entities.empty());
    EXPECT_NE(again.entities.front().id, first.entities.front().id);
    EXPECT_EQ(again.entities.front().firstMentioned, clock.wallNow());
}

// A name the system comes to know makes a person of the word: the text is read anew. So is every
// text once the session starts or ends.
TEST_F(RememberedReadingsTest, ANewlyKnownNameOrAnotherSessionReadsTheTextAnew) {
    const auto before = extractor.extractTopicsAndEntities(said);
    for (const auto& entity : before.entities) EXPECT_NE(entity.type, EntityType::person);
    known = {"Priya Raman"};
    const auto named = extractor.extractTopicsAndEntities(said);
    EXPECT_EQ(tagger.reads.load(), 2);
    ASSERT_FALSE(named.entities.empty());
    EXPECT_EQ(linesOf(named.entities).front(), (EntityLine{"Priya", EntityType::person, 1.0F}));

    extractor.sessionDidEnd();
    (void)extractor.extractTopicsAndEntities(said);
    EXPECT_EQ(tagger.reads.load(), 3);
    extractor.sessionDidStart({"user-1", "session-2"});
    (void)extractor.extractTopicsAndEntities(said);
    EXPECT_EQ(tagger.reads.load(), 4);
}

TEST(ExtractionMemo, KeepsWhatIsStillReadAndNothingFromBeforeTheSessionChanged) {
    ExtractionMemo memo(2);
    const auto keep = [&](const std::string& text) {
        memo.keep(memo.session(), text, {}, TopicExtraction{{}, {}, 0.5F});
    };
    const auto kept = [&](const std::string& text) { return memo.find(text, {}).has_value(); };
    keep("a");
    keep("b");
    keep("c");               // a and b become the old generation
    EXPECT_TRUE(kept("a"));  // read again: it stays
    keep("d");               // the old generation (b) goes
    EXPECT_FALSE(kept("b"));
    EXPECT_TRUE(kept("a"));
    EXPECT_TRUE(kept("c"));
    EXPECT_TRUE(kept("d"));
    EXPECT_FALSE(memo.find("a", {"Priya"}).has_value());  // read with other names

    // A reading that began in the session that ended is not kept in the next one.
    const auto started = memo.session();
    memo.forget();
    EXPECT_FALSE(kept("a"));
    memo.keep(started, "e", {}, TopicExtraction{});
    EXPECT_FALSE(kept("e"));
}

}  // namespace
}  // namespace velko::topics
