/*
 * Turns a conversation stage into its display name, case name, icon and description, and gives the
 * stages that usually follow it and the full list of stages. Each function is a switch over all
 * six cases. The code after the switch is reached only by a value outside the declared cases; it
 * answers discovery, except that nextStages answers an empty list.
 */
#include "insight/ConversationStage.h"

namespace velko {

std::string displayName(ConversationStage stage) {
    switch (stage) {
        case ConversationStage::introduction: return "Introduction";
        case ConversationStage::discovery: return "Discovery";
        case ConversationStage::presentation: return "Presentation";
        // The display name words this stage differently from its case name "objectionHandling".
        case ConversationStage::objectionHandling: return "Addressing Concerns";
        case ConversationStage::closing: return "Closing";
        case ConversationStage::followUp: return "Follow-up";
    }
    return "Discovery";
}

std::string caseName(ConversationStage stage) {
    switch (stage) {
        case ConversationStage::introduction: return "introduction";
        case ConversationStage::discovery: return "discovery";
        case ConversationStage::presentation: return "presentation";
        case ConversationStage::objectionHandling: return "objectionHandling";
        case ConversationStage::closing: return "closing";
        case ConversationStage::followUp: return "followUp";
    }
    return "discovery";
}

std::vector<ConversationStage> nextStages(ConversationStage stage) {
    using S = ConversationStage;
    switch (stage) {
        case S::introduction: return {S::discovery};
        // From discovery the talk goes on to presentation or straight to objections. The first
        // entry is the most likely one.
        case S::discovery: return {S::presentation, S::objectionHandling};
        // Presentation and objection handling both list discovery, so the stages can loop back
        // rather than only move forward.
        case S::presentation: return {S::objectionHandling, S::closing, S::discovery};
        case S::objectionHandling: return {S::presentation, S::closing, S::discovery};
        case S::closing: return {S::followUp};
        // After follow-up the conversation either starts a new round of discovery or closes again.
        case S::followUp: return {S::discovery, S::closing};
    }
    // Only for a value outside the six cases: no next stage is known.
    return {};
}

const std::vector<ConversationStage>& allStages() {
    using S = ConversationStage;
    // Built once on the first call, as a function-local static with thread-safe initialisation. It
    // is returned by reference, so every caller shares this one list.
    static const std::vector<ConversationStage> stages{S::introduction, S::discovery,
                                                       S::presentation, S::objectionHandling,
                                                       S::closing,      S::followUp};
    return stages;
}

std::string stageIcon(ConversationStage stage) {
    switch (stage) {
        case ConversationStage::introduction: return "👋";
        case ConversationStage::discovery: return "🔍";
        case ConversationStage::presentation: return "📊";
        case ConversationStage::objectionHandling: return "💭";
        case ConversationStage::closing: return "🤝";
        case ConversationStage::followUp: return "📅";
    }
    return "🔍";
}

std::string stageDescription(ConversationStage stage) {
    switch (stage) {
        case ConversationStage::introduction: return "Building rapport and establishing connection";
        case ConversationStage::discovery: return "Understanding needs and exploring challenges";
        case ConversationStage::presentation: return "Sharing information and demonstrating value";
        case ConversationStage::objectionHandling:
            return "Addressing concerns and resolving barriers";
        case ConversationStage::closing: return "Reaching agreement and defining next steps";
        case ConversationStage::followUp:
            return "Maintaining relationship and progressing commitments";
    }
    // Recursing on discovery keeps this fallback text identical to discovery's own case.
    return stageDescription(ConversationStage::discovery);
}

}  // namespace velko
