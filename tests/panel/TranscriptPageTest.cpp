/*
 * Checks TranscriptPage's loading, ordering and live following of a transcript, plus the static
 * helpers that format each row's time and speaker badge. Each fixture hands the page a lambda over
 * a vector the test owns, so appending to that vector is what the page sees on its next read. A
 * ManualMainLoop runs the page's deferred loads and one-second polls only when the test runs or
 * advances it. The row-time test pins the process time zone through FixedTimeZone, because the
 * page formats local time.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>

#include "panel/TranscriptPage.h"
#include "platform/ManualMainLoop.h"

namespace velko::test {
namespace {

// Rows show local times: the tests pin the time zone and put it back afterwards.
class FixedTimeZone {
public:
    // Saves any existing TZ value before overwriting it. tzset makes the C library re-read TZ, so
    // later local-time conversions use the new zone.
    explicit FixedTimeZone(const char* zone) {
        if (const char* tz = std::getenv("TZ")) previous_ = tz;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Puts back the saved zone, or removes TZ if none was set, then calls tzset again so later
    // tests see the restored zone.
    ~FixedTimeZone() {
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Stays empty when TZ was unset on entry, which tells the destructor to unset it rather than
    // set it.
    std::optional<std::string> previous_;
};

// 2026-12-14 08:00:00 UTC.
const WallTime kMorning{std::chrono::seconds(1'797'235'200)};

// Builds a segment whose time is kMorning plus the given offset, cast to the wall clock's
// duration. Every segment has a confidence of 0.9F.
SpeakerTranscriptSegment said(std::string text, Duration after,
                              Speaker speaker = Speaker::local()) {
    return {std::move(text), std::move(speaker),
            kMorning + std::chrono::duration_cast<WallTime::duration>(after), 0.9F};
}

// transcript is declared before page, so it exists when page's lambda is stored. The lambda
// returns a fresh copy on each call.
class TranscriptPageTest : public ::testing::Test {
protected:
    std::vector<std::string> shownTexts() const {
        std::vector<std::string> texts;
        for (const auto& s : page.transcriptSegments()) texts.push_back(s.text);
        return texts;
    }

    ManualMainLoop loop;
    std::vector<SpeakerTranscriptSegment> transcript;
    TranscriptPage page{loop, [this] { return transcript; }};
};

// 150 segments one second apart. Swapping entries 120 and 121 leaves their timestamps in place.
// The page must therefore order by time, not by vector position, for index 70 (50 + 70) to be
// "120".
TEST_F(TranscriptPageTest, OpensOnTheNewestHundredOldestFirst) {
    for (int i = 0; i < 150; ++i)
        transcript.push_back(said(std::to_string(i), std::chrono::seconds(i)));
    // Two of the newest arrived out of time order.
    std::swap(transcript[120], transcript[121]);

    // Opening only schedules the load: loading is true and nothing is shown until the loop runs.
    page.toggle();
    EXPECT_TRUE(page.isLoadingTranscript().get());
    EXPECT_FALSE(page.showTranscript().get());
    loop.runUntilIdle();
    EXPECT_FALSE(page.isLoadingTranscript().get());
    EXPECT_TRUE(page.showTranscript().get());

    const auto texts = shownTexts();
    ASSERT_EQ(texts.size(), 100U);
    EXPECT_EQ(texts.front(), "50");
    EXPECT_EQ(texts[70], "120");
    EXPECT_EQ(texts[71], "121");
    EXPECT_EQ(texts.back(), "149");
    EXPECT_EQ(page.countBadge(), "100 segments");
}

// The page follows the call while it is open: what is said shows within a second, without Back
// and open again; a closed page reads nothing until it opens.
TEST_F(TranscriptPageTest, TheOpenPageFollowsTheCall) {
    // Subscribed before opening. The count is still 1 after the first step, so the empty load at
    // opening does not register as a change.
    int changes = 0;
    auto counting = page.segmentsChanged().subscribe([&](auto) { ++changes; });
    page.toggle();
    loop.runUntilIdle();
    EXPECT_EQ(page.countBadge(), "0 segments");

    struct Step {
        const char* what;
        std::function<void()> meanwhile;
        std::vector<std::string> shown;
        int changes;
    };
    const std::vector<Step> steps{
        {"a sentence said while it is open",
         [&] { transcript.push_back(said("okay so um the price", std::chrono::seconds(1))); },
         {"okay so um the price"},
         1},
        {"nothing new", [] {}, {"okay so um the price"}, 1},
        {"two more, the second recognised first",
         [&] {
             // Recorded at 9 s but appended before the 5 s segment. The expected list puts "uh
             // from finance" first, and the count rises by one for both segments, so a single poll
             // emits once.
             transcript.push_back(said("we need approval", std::chrono::seconds(9)));
             transcript.push_back(said("uh from finance", std::chrono::seconds(5)));
         },
         {"okay so um the price", "uh from finance", "we need approval"},
         2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.meanwhile();
        // One second is enough for the open page's poll to pick up what was appended.
        loop.advance(std::chrono::seconds(1));
        EXPECT_EQ(shownTexts(), step.shown);
        EXPECT_EQ(changes, step.changes);
    }
    EXPECT_EQ(page.countBadge(), "3 segments");

    // After closing, five seconds pass with a new segment and the count stays at 2. Reopening then
    // loads "right" fresh.
    page.toggle();  // Back
    EXPECT_FALSE(page.showTranscript().get());
    transcript.push_back(said("right", std::chrono::seconds(12)));
    loop.advance(std::chrono::seconds(5));
    EXPECT_EQ(changes, 2) << "a closed page does not follow";
    page.toggle();
    loop.runUntilIdle();
    EXPECT_EQ(shownTexts().back(), "right");
}

TEST_F(TranscriptPageTest, NothingLoadsOnceThePageIsGone) {
    // Passes if running the loop after the page is destroyed does not touch it. The load scheduled
    // by toggle has no live page left to fill.
    auto shortLived = std::make_unique<TranscriptPage>(loop, [this] { return transcript; });
    shortLived->toggle();
    shortLived.reset();
    loop.runUntilIdle();
}

TEST(TranscriptRows, TimesAreTwentyFourHourLocalTime) {
    // kMorning is 09:00 in Berlin in December. Adding 5:07:59 gives 14:07, so seconds are dropped,
    // not rounded. Adding 15:01 crosses midnight to 00:01.
    const FixedTimeZone berlin("Europe/Berlin");
    using namespace std::chrono;
    EXPECT_EQ(TranscriptPage::rowTime(said("a", hours(5) + minutes(7) + seconds(59))), "14:07");
    EXPECT_EQ(TranscriptPage::rowTime(said("b", minutes(5))), "09:05");
    EXPECT_EQ(TranscriptPage::rowTime(said("c", hours(15) + minutes(1))), "00:01");
}

TEST(TranscriptRows, SpeakersHaveTheirLabelsAndColours) {
    using Color = TranscriptPage::BadgeColor;
    // A participant with no name falls back to "Participant" but keeps orange. The remote speaker
    // also reads "Participant" but is green.
    const std::pair<Speaker, TranscriptPage::SpeakerBadge> cases[] = {
        {Speaker::local(), {"You", Color::blue}},
        {Speaker::remote(), {"Participant", Color::green}},
        {Speaker::participant("p1", "Ann"), {"Ann", Color::orange}},
        {Speaker::participant("p2", std::nullopt), {"Participant", Color::orange}},
        {Speaker::unknown(), {"Unknown", Color::gray}},
    };
    for (const auto& [speaker, expected] : cases) {
        const auto badge = TranscriptPage::speakerBadge(speaker);
        EXPECT_EQ(badge.label, expected.label);
        EXPECT_EQ(badge.color, expected.color) << expected.label;
    }
}

}  // namespace
}  // namespace velko::test
