#pragma once

#include <memory>

namespace velko {

class Application;
class AudioMonitor;
class ChromaDBManager;
class ConversationContextStore;
class ConversationSessionRelay;
class DataPipelineManager;
class EnhancedSummaryGenerator;
class ActionContextRetrieval;
class ScreenCaptureManager;
class ScreenVoiceQuestions;
class SpeakerAttribution;
class SpeechToTextManager;
class SpotlightQuestionPipeline;
class ToolbarListeningFlow;
class VectorStoreStartup;

namespace coaching {
class ActionResolutionPipeline;
class CoachingPersonalizationEngine;
class SuggestionTrackingManager;
}  // namespace coaching

namespace screen {
class MultiModalContextIntegrator;
}  // namespace screen

namespace stages {
class StageEngines;
class StageIntegrationManager;
class StageSpecificCoachingEngine;
class StageTransitionManager;
}  // namespace stages

// The conversation memory and what works on it: the vector store, the stage, objection and
// topic engines, the summary. Built once someone has signed in; the memory takes over the session
// from the vector store and the conversation context of the language-model questions while it
// lives, and hands both back when it goes. Main loop only.
//
// The services themselves, built and wired in their order, live in `Parts`, which only the
// composition root's source reads; the ones other code works with are reached through the
// references below, so that a file reads the headers of the services it uses and no others.
class ConversationServices {
public:
    explicit ConversationServices(Application& app);
    ~ConversationServices();
    ConversationServices(const ConversationServices&) = delete;
    ConversationServices& operator=(const ConversationServices&) = delete;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;

public:
    ConversationSessionRelay& sessions;
    ChromaDBManager& vectorStore;
    VectorStoreStartup& startup;
    stages::StageEngines& stageEngines;
    // What the user does with the panel's suggestions, and the coaching profile learnt from it.
    coaching::CoachingPersonalizationEngine& personalization;
    coaching::SuggestionTrackingManager& suggestionTracker;
    // The screen's text related to the recent conversation.
    screen::MultiModalContextIntegrator& multiModal;
    ConversationContextStore& memory;
    // The summary of each analysis cycle, with the context it gathers (made with the memory).
    EnhancedSummaryGenerator& summaries();
    // The screen and its text, related to the conversation the memory follows.
    ScreenCaptureManager& screenCapture;
    // Answers a question spoken to the voice-question card from the screen.
    ScreenVoiceQuestions& voiceQuestions;
    // Answers the questions typed into the "Ask about your screen" panel; outlives each panel.
    SpotlightQuestionPipeline& askPanel;
    // The context a clicked action of the smart panel is given, read from the memory.
    ActionContextRetrieval& actionContext;
    coaching::ActionResolutionPipeline& actionPipeline;
    SpeakerAttribution& speakers;
    // Follows the stage detector for as long as someone is signed in.
    stages::StageSpecificCoachingEngine& stageCoaching;
    // The stage pipeline's transition manager, made the first time it is asked for.
    stages::StageTransitionManager& stageTransitions();
    stages::StageIntegrationManager& stageIntegration;
    SpeechToTextManager& speech;
    // Feeds the streaming server from the screen, the microphone monitor and the gaze points.
    DataPipelineManager& dataPipeline;
    AudioMonitor& audioMonitor;
    // The toolbar's flow that starts and stops listening.
    ToolbarListeningFlow& listening;
};

}  // namespace velko
