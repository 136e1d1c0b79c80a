#include "app/ConversationServices.h"

#include "accounts/AccountNotifications.h"
#include "accounts/AuthenticationManager.h"
#include "accounts/AuthenticationStateManager.h"
#include "accounts/SignOutSeams.h"
#include "analysis/stages/StageEngines.h"
#include "analysis/stages/StageIntegrationManager.h"
#include "analysis/stages/StageSpecificCoachingEngine.h"
#include "analysis/stages/StageTransitionManager.h"
#include "analysis/topics/TopicAwareCoachingEngine.h"
#include "analysis/topics/TopicEntityExtractor.h"
#include "analysis/topics/TopicEvolutionTracker.h"
#include "analysis/topics/TopicQueryInterface.h"
#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/ContextStoreSessions.h"
#include "app/ScreenVoiceQuestions.h"
#include "app/ServiceStatusRelay.h"
#include "app/SpeechListening.h"
#include "app/VectorStoreStartup.h"
#include "coaching/ActionResolutionPipeline.h"
#include "coaching/CoachingPersonalizationEngine.h"
#include "coaching/EnhancedContextGatherer.h"
#include "coaching/IntegratedActionGenerator.h"
#include "coaching/OpenAIActionModel.h"
#include "coaching/SuggestionTrackingManager.h"
#include "coaching/TrackingEventStore.h"
#include "core/ErrorManager.h"
#include "core/InputValidator.h"
#include "insight/AnalysisEngines.h"
#include "link/DataPipelineManager.h"
#include "link/PipelinePerformanceMonitor.h"
#include "link/ServerResponseHandler.h"
#include "link/WebSocketManager.h"
#include "link/qt/QtDataPreprocessor.h"
#include "llm/ContextSegmentSource.h"
#include "llm/OpenAIManager.h"
#include "llm/RequestDeduplicationCache.h"
#include "memory/ChromaSegmentStorage.h"
#include "memory/ConversationContextStore.h"
#include "memory/analysis/ContextCacheManager.h"
#include "memory/analysis/EnhancedSummaryGenerator.h"
#include "memory/analysis/IntelligenceOrchestrator.h"
#include "model/CurrentUserProvider.h"
#include "overlay/MicrophonePermission.h"
#include "overlay/OverlayWindowManager.h"
#include "overlay/ToolbarListeningFlow.h"
#include "panel/ContextStoreActionContext.h"
#include "permissions/PermissionsManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "screen/MultiModalContextIntegrator.h"
#include "screen/ScreenCaptureManager.h"
#include "screen/SpotlightQuestionPipeline.h"
#include "speech/AudioMonitor.h"
#include "speech/ParticipantManager.h"
#include "speech/SpeakerAttribution.h"
#include "speech/SpeechToTextManager.h"
#include "speech/TopicCoachingAnalysis.h"
#include "vectorstore/ChromaDBManager.h"
#include "vectorstore/ConversationSessionSource.h"

namespace velko {

namespace {

// What the vector store's memory fallback holds is kept here while the server is away.
std::filesystem::path fallbackJournalIn(const std::filesystem::path& dataFolder) {
    return dataFolder.empty() ? dataFolder : dataFolder / "offline-segments.json";
}

void reportUnreadableJournal(ErrorManager& errors, const std::string& problem) {
    errors.handleError(VelkoError{ErrorDomain::general, 1000, ErrorSeverity::error, problem,
                                  "Nothing else is lost; the conversation memory works as before.",
                                  std::nullopt, std::nullopt});
}

// The people the system knows by name: the signed-in user and the conversation's speakers.
std::vector<std::string> knownPeople(const CurrentUserProvider& users,
                                     std::vector<std::string> speakers) {
    if (const auto user = users.currentUser(); user && !user->name.empty()) {
        speakers.push_back(user->name);
    }
    return speakers;
}

}  // namespace

// Every service of the conversation, in the order they are built (and, in reverse, torn down).
struct ConversationServices::Parts {
    explicit Parts(Application& app);
    ~Parts();
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;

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
    // The engines the memory works with: the stage, objection, topic and screen engines, the
    // contextual actions and the coaching profile.
    AnalysisEngines analysisEngines();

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
    SpeechListening listeningSpeech;
    ToolbarListeningFlow listening;
    // The outages of the sound server, the language model and the vector store, told on the bus.
    ServiceStatusRelay serviceStatus;

private:
    // The objection actions follow the listening: on at Listen, off (and forgotten) at Stop.
    Subscription objectionActionsWhileListening_;
    Subscription speakingToPipeline_;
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

ConversationServices::Parts::Parts(Application& app)
    : app_(app),
      sessions(app.platform.loop.clock()),
      vectorStore({app.platform.loop, app.platform.pool, app.platform.http, app.platform.defaults,
                   app.platform.notifications, app.currentUser, sessions},
                  app.addresses.vectorStoreCollection, fallbackJournalIn(app.addresses.dataFolder)),
      startup({app.platform.loop, app.platform.pool, vectorStore, app.platform.processes,
               app.addresses.home}),
      storage([this]() -> ChromaDBManager& { return vectorStore; }),
      stageEngines({app.platform.loop, app.platform.pool, app.platform.notifications, vectorStore,
                    [this] { return memory.getTemporallyWeightedSegments(); }}),
      topicExtractor(app.platform.wordTagger, app.platform.loop.clock(),
                     [this] { return knownPeople(app_.currentUser, memory.activeParticipants()); }),
      topicEvolution(app.platform.loop.clock(), app.platform.notifications),
      topicQueries(
          {app.platform.loop.clock(), app.platform.notifications, topicExtractor,
           [this](const std::string& query, int limit, const std::optional<TimeRange>& range) {
               return vectorStore.queryRelevantSegments(query, limit, range);
           }}),
      topicCoaching(
          {app.platform.loop.clock(), app.platform.notifications, topicExtractor, topicEvolution,
           topicQueries,
           [this](const std::string& query, int limit, const std::optional<TimeRange>& range) {
               return vectorStore.queryRelevantSegments(query, limit, range);
           },
           [this] { return memory.getTemporallyWeightedSegments(); }}),
      personalization({app.platform.loop, app.platform.pool, app.platform.defaults,
                       app.platform.notifications, app.currentUser}),
      trackingEvents(vectorStore),
      suggestionTracker({app.platform.loop, app.platform.pool, app.platform.defaults,
                         personalization, trackingEvents, app.currentUser}),
      // Reads the capture manager's conversation only once setupIntegration has run.
      multiModal({app.platform.loop, app.platform.pool, app.platform.textRecognizer,
                  app.contextCache, PipelineTiming::none(),
                  [this] { return screenCapture.recentSegmentsSnapshot(); }}),
      actionContextGatherer({stageEngines.objectionEngine, topicExtractor,
                             stageEngines.stageDetector, personalization, multiModal},
                            app.platform.loop.clock()),
      actionGenerator(actionContextGatherer, topicCoaching, stageEngines.objectionIntegration),
      engines(analysisEngines()),
      orchestrator(engines, app.contextCache, app.performanceMonitor, app.platform.notifications,
                   app.platform.loop.clock()),
      memory({app.platform.loop,
              app.platform.pool,
              app.currentUser,
              app.inputValidator,
              storage,
              app.participants,
              engines,
              app.contextCache,
              app.requestCache,
              app.platform.notifications,
              [this](ConversationContextStore& store) -> ConversationContextStore::Summarize {
                  summaries_ = std::make_unique<EnhancedSummaryGenerator>(
                      store, orchestrator, engines, app_.openAI, app_.platform.loop,
                      app_.platform.pool);
                  return [generator = summaries_.get()](const auto& segments, auto account) {
                      return generator->generateEnhancedSummary(segments, account);
                  };
              },
              {&topicExtractor, &topicEvolution, &topicQueries, &topicCoaching}}),
      screenCapture(
          {app.platform.loop, app.platform.pool, app.platform.screenGrabber,
           app.platform.textRecognizer, app.errors, app.performanceMonitor,
           [&app] { return app.permissions.checkPermission(PermissionType::screenRecording); },
           [&app] {
               return app.framesHiddenFromCapture ? app.framesHiddenFromCapture()
                                                  : std::vector<ScreenRect>{};
           },
           memory.conversationTopics(), [this] { return memory.getTemporallyWeightedSegments(); }}),
      voiceQuestions({app.platform.loop, app.platform.pool,
                      [this] { return screenCapture.captureScreenWithOCR(); }, app.openAI}),
      askPanel({app.platform.loop, app.platform.pool, app.platform.notifications,
                [this] { return screenCapture.captureScreenForSpotlight(); }, app.openAI}),
      actionContextSource(memory),
      actionContext(app.platform.loop, app.platform.pool, actionContextSource),
      actionModel(app.openAI),
      actionPipeline({app.platform.loop, app.platform.pool,
                      [this] { return memory.getTemporallyWeightedSegments(); },
                      actionContextGatherer, actionModel,
                      [this] {
                          const CacheScope scope = memory.currentScope();
                          return coaching::ActionCacheScope{scope.userId, scope.sessionId};
                      },
                      app.platform.notifications}),
      speakers(app.participants, app.platform.loop.clock()),
      stageCoaching({app.platform.loop, app.platform.pool, app.platform.notifications,
                     stageEngines.stageDetector,
                     [this] { return memory.getTemporallyWeightedSegments(); }}),
      stageIntegration(
          {app.platform.loop, app.platform.pool, app.platform.notifications,
           stageEngines.stageDetector,
           [this]() -> stages::StageTransitionManager& { return stageTransitions(); },
           [this]() -> stages::StageSpecificCoachingEngine& { return stageCoaching; }}),
      coaching(engines, stageIntegration, app.platform.loop, app.platform.pool),
      speechCoaching({app.platform.loop, app.platform.pool, memory, speakers, coaching,
                      [this] { return speechResults.heardSoFar(); }}),
      recognizerHost({app.platform.loop, app.platform.recognizers, app.errors, app.overlay,
                      [this] { recognitionSession.recognizerLost(); },
                      [this](std::shared_ptr<SpeechRecognizer> english) {
                          recognitionSession.switchRecognizer(std::move(english));
                      }}),
      speechCapture({app.platform.loop, app.platform.pool, app.platform.audioSources, app.errors,
                     speechFeed, speechCoaching.coachingModeFlag(),
                     speechCoaching.speechHeardSignal(),
                     [this] { return recognitionSession.isRecognizing().get(); }}),
      speechResults({app.platform.loop, app.platform.pool, memory, speakers, speechCoaching,
                     speechFeed, [this] { return recognitionSession.isContinuousMode().get(); },
                     [this] { recognitionSession.stopRecognition(); },
                     [this](const RecognitionError& error) {
                         recognitionRecovery.handleRecognitionError(error);
                     }}),
      speakerSegments({speakers, recognizerHost, memory, speechCoaching, speechResults}),
      recognitionSession({app.platform.loop, recognizerHost, speechCapture, speechResults,
                          speechCoaching, speakerSegments, speechFeed}),
      recognitionRecovery({app.platform.loop, recognitionSession, speechResults, recognizerHost}),
      speech({recognizerHost, speechCapture, speechResults, speechCoaching, speakerSegments,
              recognitionSession, recognitionRecovery}),
      preprocessor_(std::make_unique<QtDataPreprocessor>(QtDataPreprocessor::Services{
          app.platform.pool, app.platform.loop.clock(), app.platform.defaults,
          [&app] { return app.mainScreenFrame(); }})),
      captureSeam_(screenCapture, audioMonitor),
      dataPipeline({app.platform.loop,
                    app.platform.pool,
                    app.platform.defaults,
                    app.errors,
                    app.serverLink,
                    app.performanceMonitor,
                    app.responseHandler,
                    *preprocessor_,
                    captureSeam_,
                    [&app](Point point) { app.overlay.repositionOverlay(point); },
                    [&app] { return app.mainScreenFrame(); },
                    [this](const std::string& text, int limit) {
                        vectorStore.queryRelevantSegmentsCached(text, limit, std::nullopt);
                    },
                    WebSocketManager::localHostName(),
                    CommandLine::versionNumber(),
                    {}}),
      audioMonitor({app.platform.loop, app.platform.pool, app.platform.audioSources,
                    app.platform.audioDevices, app.platform.defaults, app.errors, dataPipeline,
                    speechCapture.microphone()}),
      listeningSessions(memory),
      listeningSpeech(audioMonitor, speech),
      listening({app.platform.loop, app.platform.notifications, app.platform.defaults,
                 app.authState.authState(), microphone, listeningSpeech, listeningSessions}),
      serviceStatus(app.platform.notifications, {speech.audioInput(), app.openAI.lastCallAnswered(),
                                                 vectorStore.isHoldingSegmentsOffline()}),
      monitorSeam_(audioMonitor),
      accountStart_(app.platform.loop.clock().wallNow()) {
    sessions.forwardTo(&memory);
    // The pipeline hears the speaking changes (as do the toolbar's bars), and is the one gaze
    // buffer.
    speakingToPipeline_ = audioMonitor.speakingChanges().subscribe(
        [this](bool speaking) { dataPipeline.handleSpeakingStatusChanged(speaking); });
    app.setGazePointSink(&dataPipeline);
    multiModal.setupIntegration(screenCapture.latestScreenData(), memory.conversationTopics());
    app.conversationContext.forwardTo(&memory.fastContextRetrieval());
    // Until Listen, and once the user leaves, each batch goes to the speech manager's own
    // processing (its context-first coaching); while the toolbar listens, to its live line.
    speech.onTranscriptBatch = listening.transcriptBatchHandler(
        [&speech = speech](const std::string& batch) { speech.processTranscriptBatch(batch); });
    // The speech manager logs the topics found while its topic-aware coaching is on.
    coaching.onTopicExtracted = [this](const auto& topics, const auto& entities) {
        speech.handleTopicsExtracted(topics, entities);
    };
    objectionActionsWhileListening_ = listening.isRecording().subscribe([this](bool recording) {
        auto& objections = stageEngines.objectionIntegration;
        recording ? objections.startObjectionIntegration() : objections.stopObjectionIntegration();
    });
    if (const auto& problem = vectorStore.fallbackJournalProblem()) {
        reportUnreadableJournal(app.errors, *problem);
    }
    app.auth.signOutSeams().audioMonitor = &monitorSeam_;
    // After the memory's own observers: its session is over before listening ends.
    accountEvents_ = observeAccountEnded(app.platform.notifications, nullptr,
                                         [this] { endCallOfLeavingUser(); });
    accountEvents_.push_back(
        app.platform.notifications.observeDirect(AccountNotifications::userDidSignIn, [this] {
            personalization.beginAccount();
            suggestionTracker.beginAccount();
        }));
}

AnalysisEngines ConversationServices::Parts::analysisEngines() {
    return AnalysisEngines{topicExtractor,
                           topicEvolution,
                           topicCoaching,
                           stageEngines.stageDetector,
                           stageEngines.objectionEngine,
                           multiModal,
                           actionGenerator,
                           personalization};
}

void ConversationServices::Parts::endCallOfLeavingUser() {
    listening.endListeningOfLeavingUser();
    // The detector first: the engines that follow it then drop what its reset set off in them.
    stageEngines.endAccount();
    stageCoaching.endAccount();
    if (stageTransitions_) stageTransitions_->endAccount();
    stageIntegration.endAccount();
    actionContextGatherer.endAccount();
    askPanel.endAccount();
    voiceQuestions.endAccount();
    speakers.forgetCall(accountStart_);
    screenCapture.clearConversationContext();
    multiModal.clearConversationContext();
    dataPipeline.endAccount();
    app_.serverLink.forgetQueuedMessages();
    app_.responseHandler.forgetFeedback();
    app_.openAI.endAccount();
    serviceStatus.endAccount();
    accountStart_ = app_.platform.loop.clock().wallNow();
    suggestionTracker.endAccount();
    personalization.endAccount();
    Log::line("🧹", "ACCOUNT", "Ended the call of the user who left");
}

stages::StageTransitionManager& ConversationServices::Parts::stageTransitions() {
    if (!stageTransitions_) {
        stageTransitions_ = std::make_unique<stages::StageTransitionManager>(
            stages::StageTransitionManager::Dependencies{
                app_.platform.loop, app_.platform.notifications, stageEngines.stageDetector});
    }
    return *stageTransitions_;
}

ConversationServices::Parts::~Parts() {
    accountEvents_.clear();
    app_.setGazePointSink(nullptr);
    multiModal.stop();
    app_.auth.signOutSeams().audioMonitor = nullptr;
    listening.finishListening();
    // The memory waits for its stores in flight as it goes, and the relays below for the calls
    // still running through them; none may sit in the vector store's waits (a verification
    // pause, a retry) meanwhile.
    vectorStore.stop();
    app_.conversationContext.forwardTo(nullptr);
    sessions.forwardTo(nullptr);
}

ConversationServices::ConversationServices(Application& app)
    : parts_(std::make_unique<Parts>(app)),
      sessions(parts_->sessions),
      vectorStore(parts_->vectorStore),
      startup(parts_->startup),
      stageEngines(parts_->stageEngines),
      personalization(parts_->personalization),
      suggestionTracker(parts_->suggestionTracker),
      multiModal(parts_->multiModal),
      memory(parts_->memory),
      screenCapture(parts_->screenCapture),
      voiceQuestions(parts_->voiceQuestions),
      askPanel(parts_->askPanel),
      actionContext(parts_->actionContext),
      actionPipeline(parts_->actionPipeline),
      speakers(parts_->speakers),
      stageCoaching(parts_->stageCoaching),
      stageIntegration(parts_->stageIntegration),
      speech(parts_->speech),
      dataPipeline(parts_->dataPipeline),
      audioMonitor(parts_->audioMonitor),
      listening(parts_->listening) {}

ConversationServices::~ConversationServices() = default;

EnhancedSummaryGenerator& ConversationServices::summaries() {
    return parts_->summaries();
}

stages::StageTransitionManager& ConversationServices::stageTransitions() {
    return parts_->stageTransitions();
}

}  // namespace velko
