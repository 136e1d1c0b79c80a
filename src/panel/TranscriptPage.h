#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Published.h"
#include "platform/Subject.h"
#include "speech/Speaker.h"

namespace velko {

// The smart panel's transcript page: a copy of the newest 100 segments of the speaker-aware
// transcript, oldest first, taken when the page opens and taken again each second while it is
// open, so that the page follows the call. Main thread.
class TranscriptPage {
public:
    using Segments = std::vector<SpeakerTranscriptSegment>;
    // The speaker-aware transcript as it stands, read on the main thread.
    using Source = std::function<Segments()>;

    static constexpr std::size_t maxSegments = 100;
    // How often an open page reads the transcript again.
    static constexpr double followInterval = 1.0;

    // Dot colours of the speaker badges.
    enum class BadgeColor { blue, green, orange, gray };
    struct SpeakerBadge {
        std::string label;
        BadgeColor color;
    };

    TranscriptPage(MainLoop& loop, Source source);

    // The transcript button and the page's Back button: a closed page starts loading (the copy is
    // made one main-loop turn later), an open one closes.
    void toggle();
    void loadTranscript();
    // The user who heard it has left: the page closes and its copy goes.
    void close();

    const Published<bool>& showTranscript() const { return showTranscript_; }
    const Published<bool>& isLoadingTranscript() const { return isLoadingTranscript_; }
    const Segments& transcriptSegments() const { return transcriptSegments_; }
    // Sent when an open page's copy changes with what was said since.
    const Signal& segmentsChanged() const { return segmentsChanged_; }

    // "100 segments"; no singular form.
    std::string countBadge() const;
    // The time of a row, "HH:mm" in the local time zone.
    static std::string rowTime(const SpeakerTranscriptSegment& segment);
    static SpeakerBadge speakerBadge(const Speaker& speaker);

private:
    // The newest segments of the transcript, oldest first.
    Segments copy() const;
    void follow();

    MainLoop& loop_;
    Source source_;
    Published<bool> showTranscript_;
    Published<bool> isLoadingTranscript_;
    Segments transcriptSegments_;
    Signal segmentsChanged_;
    TimerHandle following_;
    Lifetime lifetime_;
};

}  // namespace velko
