/*
 * Keeps the transcript page's copy of the speaker transcript and the flags that drive its display.
 * toggle posts loadTranscript one main-loop turn later; loadTranscript takes the copy, flips the
 * flags and starts a repeating timer that calls follow. follow takes a fresh copy each time but
 * signals only when the text or timestamps differ. Toggling off or closing cancels the timer, and
 * the posted and repeating steps are guarded by lifetime_.
 */
#include "panel/TranscriptPage.h"

#include <algorithm>

#include "panel/PanelOrdering.h"
#include "platform/text/Dates.h"

namespace velko {

TranscriptPage::TranscriptPage(MainLoop& loop, Source source)
    : loop_(loop),
      source_(std::move(source)),
      showTranscript_(false, loop),
      isLoadingTranscript_(false, loop),
      segmentsChanged_(loop) {}

void TranscriptPage::toggle() {
    // Toggling off stops following but keeps the copy, unlike close.
    if (showTranscript_.get()) {
        following_.cancel();
        showTranscript_.set(false);
        return;
    }
    // The loading flag is raised before posting, so the loading state is visible for the turn
    // before the copy is made.
    isLoadingTranscript_.set(true);
    loop_.post(lifetime_.guard([this] { loadTranscript(); }));
}

TranscriptPage::Segments TranscriptPage::copy() const {
    Segments all = source_();
    // Keeps the last maxSegments entries in the source's order: 250 segments give first = 150 and
    // a copy of 100, while 40 segments give first = 0 and all 40. Which entries count as newest
    // follows the source's order, not their timestamps.
    const std::size_t first = all.size() > maxSegments ? all.size() - maxSegments : 0;
    Segments newest(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
    sortTranscriptSegmentsByTime(newest);
    return newest;
}

void TranscriptPage::loadTranscript() {
    transcriptSegments_ = copy();
    isLoadingTranscript_.set(false);
    showTranscript_.set(true);
    following_ =
        loop_.scheduleRepeating(seconds(followInterval), lifetime_.guard([this] { follow(); }));
}

void TranscriptPage::follow() {
    Segments now = copy();
    const auto same = [](const SpeakerTranscriptSegment& a, const SpeakerTranscriptSegment& b) {
        return a.text == b.text && a.timestamp == b.timestamp;
    };
    // Speakers are not compared, so a change that only relabels a speaker leaves the copy and
    // sends no signal.
    if (std::ranges::equal(now, transcriptSegments_, same)) return;
    transcriptSegments_ = std::move(now);
    segmentsChanged_.send();
}

void TranscriptPage::close() {
    following_.cancel();
    // Unlike toggling off, close also empties the copy, so countBadge then reads "0 segments".
    transcriptSegments_.clear();
    isLoadingTranscript_.set(false);
    showTranscript_.set(false);
}

std::string TranscriptPage::countBadge() const {
    return std::to_string(transcriptSegments_.size()) + " segments";
}

std::string TranscriptPage::rowTime(const SpeakerTranscriptSegment& segment) {
    return Dates::localHourMinute(segment.timestamp);
}

TranscriptPage::SpeakerBadge TranscriptPage::speakerBadge(const Speaker& speaker) {
    switch (speaker.kind) {
        case Speaker::Kind::local: return {speakerLabel(speaker), BadgeColor::blue};
        case Speaker::Kind::remote: return {speakerLabel(speaker), BadgeColor::green};
        case Speaker::Kind::participant: return {speakerLabel(speaker), BadgeColor::orange};
        case Speaker::Kind::unknown: return {speakerLabel(speaker), BadgeColor::gray};
    }
    return {speakerLabel(speaker), BadgeColor::gray};
}

}  // namespace velko
