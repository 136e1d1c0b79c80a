/*
 * Builds the chat messages for the context-aware and custom-prompt questions and prepares their
 * inputs. The context-aware context is a system prompt holding up to five recent segments, each
 * with its relative time and with repeated words collapsed. It is followed by the question, which
 * becomes a multi-part user message with the screen text and a Base64 PNG when a screen is given.
 * The custom-prompt context uses the caller's prompt as the system message and adds a screen
 * message the same way, plus a note with the audio's duration. An image that fails to encode is
 * logged and left out, and the message keeps its text alone.
 */
#include <algorithm>

#include "llm/Base64.h"
#include "llm/OpenAIManager.h"
#include "llm/QuestionPrompts.h"
#include "platform/Log.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

constexpr size_t kShownSegments = 5;

// `lead`, followed by the screen's text when it has some.
std::string withScreenText(std::string lead, const ScreenData& screen) {
    // An empty extracted text adds nothing, not even the header.
    if (screen.extractedText && !screen.extractedText->empty()) {
        lead += prompts::screenTextHeader;
        lead += *screen.extractedText;
    }
    return lead;
}

ChatContentItem textItem(std::string text) {
    return {"text", std::move(text), std::nullopt};
}

ChatContentItem imageItem(const std::string& base64) {
    // The image goes inline as a data URL: the PNG prefix followed by the Base64 text.
    return {"image_url", std::nullopt, ImageUrl{std::string(prompts::pngDataURLPrefix) + base64}};
}

}  // namespace

ConversationContext OpenAIManager::buildContextAwareContext(
    const std::string& question, const std::vector<ConversationSegment>& segments,
    const std::optional<ScreenData>& screen) const {
    std::string system(prompts::contextAwareSystem);
    if (segments.empty()) {
        system += prompts::noContext;
    } else {
        system += prompts::contextHeader;
        // Only the first five of the given segments are shown, in the order given.
        // retrieveContextSegments asks for five, but a caller may pass more.
        const size_t shown = std::min(segments.size(), kShownSegments);
        for (size_t i = 0; i < shown; ++i) {
            system += "\n• [" + formatRelativeTime(segments[i].timestamp) + "] " +
                      collapseRepeatedWords(segments[i].text);
        }
        system += prompts::contextFooter;
    }
    // The system message always comes first, and the question follows as the only user message.
    ConversationContext context{{{"system", std::move(system)}}};
    if (!screen) {
        // Without a screen the question stays plain text rather than a one-item list.
        context.messages.push_back({"user", question});
        return context;
    }
    std::vector<ChatContentItem> items{textItem(withScreenText(question, *screen))};
    // The screen's image is dereferenced without a check, so a screen passed here has to carry
    // one.
    if (const auto base64 = imageToBase64PNG(*screen->image)) {
        items.push_back(imageItem(*base64));
        Log::print("✅ [SMART MODE ENHANCED] Added screenshot to context-aware analysis");
    }
    context.messages.push_back({"user", std::move(items)});
    return context;
}

ConversationContext OpenAIManager::buildCustomPromptContext(const std::optional<AudioData>& audio,
                                                            const std::optional<ScreenData>& screen,
                                                            const std::string& customPrompt) const {
    // No question message is added here; without a screen or audio the context holds only the
    // system prompt.
    ConversationContext context{{{"system", customPrompt}}};
    if (screen) {
        std::vector<ChatContentItem> items{
            textItem(withScreenText(std::string(prompts::screenRequest), *screen))};
        if (const auto base64 = imageToBase64PNG(*screen->image)) {
            items.push_back(imageItem(*base64));
            Log::print("✅ [OpenAI] Added screenshot to API request (" +
                       std::to_string(base64->size()) + " chars)");
        } else {
            Log::print("⚠️ [OpenAI] Failed to encode screenshot for API request");
        }
        context.messages.push_back({"user", std::move(items)});
    }
    // The audio samples themselves are never sent, only a note with the duration, so 12.5 ends the
    // note with "12.5s". Empty samples add no note.
    if (audio && !audio->samples.empty()) {
        context.messages.push_back({"user", std::string(prompts::audioNote) +
                                                NumberText::shortest(audio->duration) + "s"});
    }
    return context;
}

std::optional<std::string> OpenAIManager::imageToBase64PNG(const ScreenImage& image) {
    // encodePNG gets modelImageSide as its size limit and answers either the PNG bytes or a
    // failure reason.
    const ScreenImage::PNGEncoding encoding = image.encodePNG(modelImageSide);
    if (const auto* failure = std::get_if<ScreenImage::EncodingFailure>(&encoding)) {
        // The two failure reasons are logged with different texts, and both leave the image out.
        Log::print(*failure == ScreenImage::EncodingFailure::noBitmap
                       ? "⚠️ [OpenAI] Failed to get bitmap representation of image"
                       : "⚠️ [OpenAI] Failed to convert image to PNG format");
        return std::nullopt;
    }
    const auto& png = std::get<std::string>(encoding);
    std::string base64 = base64Encoded(png);
    // Base64 grows the data by about four thirds, so 3000 PNG bytes log as 4000 chars.
    Log::print("✅ [OpenAI] Image converted to base64 (" + std::to_string(png.size()) +
               " bytes -> " + std::to_string(base64.size()) + " chars)");
    return base64;
}

std::vector<ConversationSegment> OpenAIManager::retrieveContextSegments(
    const std::string& question) {
    // Asks the context source for kShownSegments, the same five the context builder shows. The log
    // shows at most the first 50 characters of the question.
    auto segments =
        services().contextSource.getFastContext(question, static_cast<int>(kShownSegments));
    Log::print("🧠 [SMART MODE] Retrieved " + std::to_string(segments.size()) +
               " context segments for question: " + Text::prefix(question, 50) + "...");
    return segments;
}

}  // namespace velko
