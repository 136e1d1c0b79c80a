#pragma once

#include <memory>

#include "accounts/SignOutSeams.h"
#include "analysis/stages/StageEngines.h"
#include "analysis/stages/StageIntegrationManager.h"
#include "analysis/stages/StageSpecificCoachingEngine.h"
#include "analysis/stages/StageTransitionManager.h"
#include "analysis/topics/TopicAwareCoachingEngine.h"
#include "analysis/topics/TopicEntityExtractor.h"
#include "analysis/topics/TopicEvolutionTracker.h"
#include "analysis/topics/TopicQueryInterface.h"
#include "app/ScreenVoiceQuestions.h"
#include "app/ServiceStatusRelay.h"
#include "app/VectorStoreStartup.h"
#include "coaching/ActionResolutionPipeline.h"
#include "coaching/CoachingPersonalizationEngine.h"
#include "coaching/EnhancedContextGatherer.h"
#include "coaching/IntegratedActionGenerator.h"
#include "coaching/OpenAIActionModel.h"
#include "coaching/SuggestionTrackingManager.h"
#include "coaching/TrackingEventStore.h"
#include "insight/AnalysisEngines.h"
#include "link/DataPipelineManager.h"
#include "memory/ChromaSegmentStorage.h"
#include "memory/ConversationContextStore.h"
#include "memory/analysis/EnhancedSummaryGenerator.h"
#include "memory/analysis/IntelligenceOrchestrator.h"
#include "overlay/ContextStoreSessions.h"
#include "overlay/MicrophonePermission.h"
#include "overlay/ToolbarListeningFlow.h"
#include "panel/ContextStoreActionContext.h"
#include "platform/NotificationCenter.h"
#include "screen/MultiModalContextIntegrator.h"
#include "screen/ScreenCaptureManager.h"
#include "screen/SpotlightQuestionPipeline.h"
#include "speech/AudioMonitor.h"
#include "speech/SpeakerAttribution.h"
#include "speech/SpeechToTextManager.h"
#include "speech/TopicCoachingAnalysis.h"
#include "vectorstore/ChromaDBManager.h"
#include "vectorstore/ConversationSessionSource.h"

namespace velko {

class Application;

// The conversation memory and what works on it: the vector store, the stage, objection and
// topic engines, the summary. Built once someone has signed in; the memory takes over the session
// from the vector store and the conversation context of the language-model questions while it
// lives, and hands both back when it goes. Main loop only.
class ConversationServices {
public:
    explicit ConversationServices(Application& app);
    ~ConversationServices();
    ConversationServices(const ConversationServices&) = delete;
    ConversationServices& operator=(const ConversationServices&) = delete;

private:
    Application& app_;

public:
    ConversationSessionRelay sessions;
    ChromaDBManager vectorStore;
    VectorStoreStartup startup;
    ChromaSegmentStorage storage;
    stages::StageEngines stageEngines;
    topics::TopicEntityExtractor topicExtractor;
    // How each topic develops, what the stored conversation says of a topic, and the coaching
    // built from both; their caches belong to the signed-in user's conversation session.
    topics::TopicEvolutionTracker topicEvolution;
    topics::TopicQueryInterface topicQueries;
    topics::TopicAwareCoachingEngine topicCoaching;
    // What the user does with the panel's suggestions, and the coaching profile learnt from it.
    coaching::CoachingPersonalizationEngine personalization;
    coaching::ChromaTrackingEventStore trackingEvents;
    coaching::SuggestionTrackingManager suggestionTracker;
    // The screen's text related to the recent conversation, for the memory's analysis and the
    // contextual actions; it follows the captures and the topics once both exist.
    screen::MultiModalContextIntegrator multiModal;
    // The contextual actions of each analysis cycle, and the context they and a clicked
    // action's answer are built from.
    coaching::EnhancedContextGatherer actionContextGatherer;
    coaching::IntegratedActionGenerator actionGenerator;
    AnalysisEngines engines;
    IntelligenceOrchestrator orchestrator;

private:
    // Made by the memory as it is built (it publishes through the memory).
    std::unique_ptr<EnhancedSummaryGenerator> summaries_;

public:
    ConversationContextStore memory;
    // The summary of each analysis cycle, with the context it gathers (made with the memory).
    EnhancedSummaryGenerator& summaries() { return *summaries_; }
    // The screen and its text, related to the conversation the memory follows.
    ScreenCaptureManager screenCapture;
    // Answers a question spoken to the voice-question card from the screen.
    ScreenVoiceQuestions voiceQuestions;
    // Answers the questions typed into the "Ask about your screen" panel; outlives each panel.
    SpotlightQuestionPipeline askPanel;
    // The context a clicked action of the smart panel is given, read from the memory.
    ContextStoreActionContext actionContextSource;
    ActionContextRetrieval actionContext;
    // Answers a clicked action with one language-model call over the recent conversation.
    coaching::OpenAIActionModel actionModel;
    coaching::ActionResolutionPipeline actionPipeline;

    // Listening: the speech manager and the microphone level monitor on the sound server, and
    // the toolbar's flow that starts and stops them.
    SpeakerAttribution speakers;

    // Follows the stage detector for as long as someone is signed in: coaching for each new
    // stage, and the "Stage Coach" tip for a stage held with confidence.
    stages::StageSpecificCoachingEngine stageCoaching;

private:
    // Made when the stage pipeline first needs it: it starts posting tips as soon as it exists.
    std::unique_ptr<stages::StageTransitionManager> stageTransitions_;

public:
    // The stage pipeline's transition manager, made the first time it is asked for.
    stages::StageTransitionManager& stageTransitions();
    stages::StageIntegrationManager stageIntegration;
    TopicCoachingAnalysis coaching;
    // The speech manager's parts, each built before those that use it; the later ones they
    // call back are reached through this root.
    const std::shared_ptr<RecognitionFeed> speechFeed = std::make_shared<RecognitionFeed>();
    SpeechCoachingHooks speechCoaching;
    RecognizerHost recognizerHost;
    SpeechAudioCapture speechCapture;
    RecognitionResults speechResults;
    SpeakerSegmentStore speakerSegments;
    RecognitionSession recognitionSession;
    RecognitionRecovery recognitionRecovery;
    SpeechToTextManager speech;

private:
    std::unique_ptr<DataPreprocessor> preprocessor_;
    // What the data pipeline wires when it starts: the screen's loop and the microphone monitor.
    struct CaptureSeam final : PipelineCapture {
        CaptureSeam(ScreenCaptureManager& capture, AudioMonitor& monitor)
            : screen(capture), audio(monitor) {}
        void setFrameDelegate(std::weak_ptr<ScreenCaptureDelegate> delegate) override {
            screen.setDelegate(std::move(delegate));
        }
        void startCapture() override { screen.startCapture(); }
        void startMonitoring() override { audio.startMonitoring(); }
        AudioReading audioReading() const override {
            return {audio.isManuallyStarted(), audio.audioLevel(), audio.lastAudioBuffer()};
        }
        ScreenCaptureManager& screen;
        AudioMonitor& audio;
    } captureSeam_;

public:
    // Feeds the streaming server from the screen, the microphone monitor and the gaze points.
    // Nothing starts it: the monitor's first block only brings the server link to life.
    DataPipelineManager dataPipeline;
    AudioMonitor audioMonitor;
    DesktopMicrophonePermission microphone;
    ContextStoreSessions listeningSessions;
    ToolbarListeningFlow listening;
    // The outages of the sound server, the language model and the vector store, told on the bus.
    ServiceStatusRelay serviceStatus;

private:
    // The objection actions follow the listening: on at Listen, off (and forgotten) at Stop.
    Subscription objectionActionsWhileListening_;
    // An explicit sign-out stops the microphone monitor that Listen started.
    struct MonitorSeam final : AudioMonitorControl {
        explicit MonitorSeam(AudioMonitor& monitor) : audio(monitor) {}
        bool isManuallyStarted() const override { return audio.isManuallyStarted(); }
        bool isEngineRunning() const override { return audio.isEngineRunning(); }
        void stopMonitoring() override { audio.stopMonitoring(); }
        AudioMonitor& audio;
    } monitorSeam_;

    // Every way of leaving the account ends the call of the user who left and what was learnt
    // of them; a sign-in brings back what was learnt of the user who signed in.
    void endCallOfLeavingUser();
    // When the current user's account began here: the participants registered since are theirs.
    WallTime accountStart_;
    std::vector<ObserverToken> accountEvents_;
};

}  // namespace velko
