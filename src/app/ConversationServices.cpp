#include "app/ConversationServices.h"

#include "accounts/AccountNotifications.h"
#include "app/Application.h"
#include "app/CommandLine.h"
#include "link/qt/QtDataPreprocessor.h"
#include "platform/Log.h"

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

// The engines the memory works with: the stage, objection, topic and screen engines, the
// contextual actions and the coaching profile.
AnalysisEngines analysisEngines(stages::StageEngines& stages, ConversationServices& services) {
    return AnalysisEngines{services.topicExtractor,  services.topicEvolution,
                           services.topicCoaching,   stages.stageDetector,
                           stages.objectionEngine,   services.multiModal,
                           services.actionGenerator, services.personalization};
}

}  // namespace

ConversationServices::ConversationServices(Application& app)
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
      topicExtractor(app.platform.wordTagger, app.platform.loop.clock()),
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
      engines(analysisEngines(stageEngines, *this)),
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
              {&topicEvolution, &topicQueries, &topicCoaching}}),
      screenCapture(
          {app.platform.loop, app.platform.pool, app.platform.screenGrabber,
           app.platform.textRecognizer, app.errors, app.performanceMonitor,
           [&app] { return app.permissions.checkPermission(PermissionType::screenRecording); },
           [&app] {
               return app.framesHiddenFromCapture ? app.framesHiddenFromCapture()
                                                  : std::vector<ScreenRect>{};
           },
           memory.conversationTopics(), [this] { return memory.getTemporallyWeightedSegments(); }}),
      voiceQuestions(screenCapture, app.openAI, app.platform.pool),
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
                     [this] { speechCoaching.heardSpeech(); },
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
                    app.platform.audioDevices, app.platform.defaults, app.errors, dataPipeline}),
      listeningSessions(memory),
      listening({app.platform.loop, app.platform.notifications, app.platform.defaults,
                 app.authState.authState(), microphone, audioMonitor, speech, listeningSessions}),
      serviceStatus(app.platform.notifications, {speech.audioInput(), app.openAI.lastCallAnswered(),
                                                 vectorStore.isHoldingSegmentsOffline()}),
      monitorSeam_(audioMonitor),
      accountStart_(app.platform.loop.clock().wallNow()) {
    sessions.forwardTo(&memory);
    // The pipeline is the one listener of the speaking changes and the one gaze buffer.
    audioMonitor.onSpeakingStatusChanged = [this](bool speaking) {
        dataPipeline.handleSpeakingStatusChanged(speaking);
    };
    app.setGazePointSink(&dataPipeline);
    multiModal.setupIntegration(screenCapture.latestScreenData(), memory.conversationTopics());
    app.conversationContext.forwardTo(&memory.fastContextRetrieval());
    // The speech manager logs the topics found while its topic-aware coaching is on.
    speech.onTranscriptBatch = listening.transcriptBatchHandler();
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

void ConversationServices::endCallOfLeavingUser() {
    listening.endListeningOfLeavingUser();
    speakers.forgetCall(accountStart_);
    screenCapture.clearConversationContext();
    multiModal.clearConversationContext();
    dataPipeline.endAccount();
    app_.serverLink.forgetQueuedMessages();
    accountStart_ = app_.platform.loop.clock().wallNow();
    suggestionTracker.endAccount();
    personalization.endAccount();
    Log::line("🧹", "ACCOUNT", "Ended the call of the user who left");
}

stages::StageTransitionManager& ConversationServices::stageTransitions() {
    if (!stageTransitions_) {
        stageTransitions_ = std::make_unique<stages::StageTransitionManager>(
            stages::StageTransitionManager::Dependencies{
                app_.platform.loop, app_.platform.notifications, stageEngines.stageDetector});
    }
    return *stageTransitions_;
}

ConversationServices::~ConversationServices() {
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

}  // namespace velko
