#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/ConversationSegment.h"
#include "model/ScreenImage.h"
#include "platform/Clock.h"

namespace velko {

// A rectangle in global screen coordinates (top-left origin, y growing downwards).
struct ScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// The conversation around one capture.
struct ScreenConversationMetadata {
    std::vector<ConversationSegment> recentSegments;  // the last five or fewer, oldest first
    std::vector<std::string> participants;            // distinct speakers of the whole buffer
    std::string currentTopic;                         // "General discussion" when none is known
    WallTime windowStart;                             // the last 120 seconds up to when it was made
    WallTime windowEnd;
};

// One captured screen: the picture, when and where it was taken, the text recognised on it and
// the conversation at that moment.
struct ScreenData {
    explicit ScreenData(std::shared_ptr<const ScreenImage> screenshot, WallTime capturedAt,
                        ScreenRect bounds, std::optional<std::string> text = std::nullopt,
                        std::optional<ScreenConversationMetadata> context = std::nullopt)
        : image(std::move(screenshot)),
          timestamp(capturedAt),
          screenBounds(bounds),
          extractedText(std::move(text)),
          conversationContext(std::move(context)) {
        if (!image) throw std::invalid_argument("ScreenData needs a screenshot");
    }

    std::shared_ptr<const ScreenImage> image;  // never null
    WallTime timestamp;
    ScreenRect screenBounds;                   // the captured monitor's frame
    std::optional<std::string> extractedText;  // absent without text recognition; may be empty
    std::optional<ScreenConversationMetadata> conversationContext;

    // "<width>x<height>-<seconds since 1970>", each number in its shortest round-trip form with
    // at least one decimal: "1512.0x982.0-12.25". It tells captures apart.
    std::string screenHash() const;
    bool hasExtractedText() const { return extractedText && !extractedText->empty(); }
    bool hasConversationContext() const { return conversationContext.has_value(); }
};

}  // namespace velko
