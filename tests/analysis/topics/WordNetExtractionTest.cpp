/*
 * Tests TopicEntityExtractor on the real tagger. One meeting sentence must yield its topics and
 * its person, organization and place. Eight threads extracting at once must get exactly the
 * results of a single thread, and the metrics must count every extractFromText call made from
 * those threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "TopicsFixture.h"
#include "analysis/topics/TopicEntityExtractor.h"
#include "platform/VirtualClock.h"

namespace velko::topics {
namespace {

class WordNetExtractionTest : public ::testing::Test {
protected:
    VirtualClock clock;
    // The extractor shares the one tagger of the test program.
    TopicEntityExtractor extractor{wordNetTagger(), clock};
};

TEST_F(WordNetExtractionTest, FindsTheTopicsAndNamesOfAMeetingSentence) {
    const auto found = extractor.extractTopicsWithPatterns(
        "We met Dana from Acme Corp in Paris to discuss pricing and the budget.");

    const auto names = namesOf(found.topics);
    for (const char* topic : {"pricing", "budget"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), topic), names.end()) << topic;
    }
    const auto entities = linesOf(found.entities);
    // "Acme Corp" is expected as "Acme". Places are expected at 0.9 confidence, and the person and
    // organization at 1.0.
    for (const EntityLine& expected : {EntityLine{"Dana", EntityType::person, 1.0F},
                                       EntityLine{"Acme", EntityType::organization, 1.0F},
                                       EntityLine{"Paris", EntityType::place, 0.9F}}) {
        EXPECT_NE(std::find(entities.begin(), entities.end(), expected), entities.end())
            << expected;
    }
}

// Everything of a result but the ids, which are new on every call.
std::vector<std::string> fingerprint(const TopicExtraction& result) {
    std::vector<std::string> lines;
    for (const auto& t : result.topics) {
        lines.push_back(t.name + "|" + std::to_string(t.relevance) + "|" + t.context + "|" +
                        t.category);
    }
    for (const auto& e : result.entities) {
        lines.push_back(e.text + "|" + rawValue(e.type) + "|" + std::to_string(e.confidence) + "|" +
                        e.context);
    }
    lines.push_back(std::to_string(result.confidence));
    return lines;
}

TEST_F(WordNetExtractionTest, EightThreadsAtOnceFindWhatOneThreadFinds) {
    const std::vector<std::string> texts = {
        "Honestly the price seems too expensive for our budget this quarter, said Dana.",
        "Our competitor offers a discount, and we need approval from our finance director "
        "before we sign with Initech Ltd in Berlin next month.",
        "Let me show you how the integration with your database and the security workflow "
        "works; the deployment takes about two weeks for a team of five engineers.",
        "",
    };
    // The reference results are computed on one thread before any other thread starts.
    std::vector<std::vector<std::string>> expected;
    for (const auto& text : texts)
        expected.push_back(fingerprint(extractor.extractTopicsWithPatterns(text)));

    // Each thread appends only to its own vector, so the results need no lock.
    std::vector<std::vector<std::vector<std::string>>> seen(8);
    std::vector<std::thread> threads;
    for (auto& results : seen) {
        // `results` refers to an element of seen, which is never resized, so the reference stays
        // valid until the joins.
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                for (const auto& text : texts) {
                    results.push_back(fingerprint(extractor.extractTopicsWithPatterns(text)));
                }
                // extractFromText is mixed in so pattern extraction runs while other threads
                // update the extractor's shared state. round % 4 picks the text.
                extractor.extractFromText(texts[round % texts.size()], {said(texts[0], "Dana")});
            }
        });
    }
    for (auto& thread : threads) thread.join();

    for (const auto& results : seen) {
        ASSERT_EQ(results.size(), 20 * texts.size());
        for (std::size_t i = 0; i < results.size(); ++i) {
            // Each round pushes one result per text in order, so i % texts.size() gives the text
            // each result belongs to.
            EXPECT_EQ(results[i], expected[i % texts.size()]);
        }
    }
    // The count is 8 threads times 20 rounds, which equals the extractFromText calls alone. The
    // pattern calls, including the four reference calls, add nothing to it.
    EXPECT_EQ(extractor.extractionMetrics().totalExtractions, 8 * 20);
}

}  // namespace
}  // namespace velko::topics
