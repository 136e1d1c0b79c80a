/*
 * Builds coaching records for a conversation stage from fixed per-stage guidance. makeStageContext
 * supplies the StageContext for a stage. Three generators package that context with a message,
 * steps, a confidence and the time. Transition coaching uses the target stage's context, a message
 * chosen by the from/to pair and target-specific steps. Stage-specific coaching pairs the quick
 * tip and objective with bulleted key behaviours, while incremental coaching gives only the quick
 * tip and the primary action.
 */
#include "analysis/stages/StageCoaching.h"

#include "platform/text/Text.h"

namespace velko::stages {
namespace {

using S = ConversationStage;
using CoachingType = StageSpecificCoaching::CoachingType;

// Returns the steps for the stage being entered. Introduction has no fixed list and reuses the
// context's primary action, so the caller must pass the target stage's context.
std::vector<std::string> transitionSteps(ConversationStage to, const StageContext& context) {
    switch (to) {
        case S::introduction: return {context.primaryAction};
        case S::discovery:
            return {"Ask open-ended questions", "Listen actively to responses",
                    "Identify their key challenges"};
        case S::presentation:
            return {"Present relevant solutions", "Connect to their stated needs",
                    "Use specific examples"};
        case S::objectionHandling:
            return {"Acknowledge their concerns", "Ask clarifying questions",
                    "Provide thoughtful responses"};
        case S::closing:
            return {"Summarize key agreements", "Confirm next steps", "Set clear timeline"};
        case S::followUp:
            return {"Follow through on commitments", "Provide additional value",
                    "Schedule next interaction"};
    }
    // Reached only for a stage value outside the listed cases, which yields no steps.
    return {};
}

// The one place that builds StageSpecificCoaching; it fills the record positionally, so the
// argument order must follow the record's member order.
StageSpecificCoaching coaching(ConversationStage stage, CoachingType type, std::string message,
                               std::vector<std::string> steps, StageContext context,
                               float confidence, WallTime now) {
    return {stage, type, std::move(message), std::move(steps), std::move(context), confidence, now};
}

}  // namespace

// The initialisers are positional: each entry's strings and lists fill StageContext's members in
// declaration order, so reordering those members changes what every field holds. Each stage lists
// exactly three key behaviours.
StageContext makeStageContext(ConversationStage stage) {
    switch (stage) {
        case S::introduction:
            return {"Build rapport and establish connection",
                    {"Active listening", "Finding common ground", "Setting conversation tone"},
                    {"Mutual comfort", "Engaged dialogue", "Clear next steps"},
                    "Focus on building rapport and understanding the other person",
                    "👋 Great start! Keep the conversation natural and friendly",
                    {"Moving too quickly to business", "Not listening actively"}};
        case S::discovery:
            return {"Understand needs, challenges, and context",
                    {"Asking open-ended questions", "Deep listening", "Identifying pain points"},
                    {"Clear understanding of needs", "Trust building", "Problem identification"},
                    "Ask thoughtful questions to understand their perspective",
                    "🔍 Keep exploring! The more you understand, the better you can help",
                    {"Leading questions", "Talking too much", "Surface-level exploration"}};
        case S::presentation:
            return {"Share relevant information and demonstrate value",
                    {"Clear communication", "Relevant examples", "Engaging delivery"},
                    {"Maintained attention", "Understanding demonstrated", "Questions generated"},
                    "Present information clearly and check for understanding",
                    "📊 Stay focused! Connect your points to their specific needs",
                    {"Information overload", "Generic presentation", "Not checking comprehension"}};
        case S::objectionHandling:
            return {"Address concerns and resolve barriers",
                    {"Empathetic listening", "Clarifying concerns", "Providing solutions"},
                    {"Concerns understood", "Solutions proposed", "Trust maintained"},
                    "Listen carefully to concerns and address them thoughtfully",
                    "💭 Take time to understand their concerns before responding",
                    {"Defensive responses", "Not fully understanding objections",
                     "Rushing to solutions"}};
        case S::closing:
            return {"Reach agreement and establish next steps",
                    {"Summarizing key points", "Confirming understanding", "Clear action items"},
                    {"Mutual agreement", "Clear next steps", "Timeline established"},
                    "Summarize agreements and confirm next steps",
                    "🤝 Almost there! Make sure everyone is clear on what happens next",
                    {"Assuming agreement", "Vague next steps", "Not confirming commitment"}};
        case S::followUp:
            return {
                "Maintain connection and progress relationship",
                {"Timely follow-through", "Value-added communication", "Relationship nurturing"},
                {"Commitments honored", "Relationship strengthened", "Progress made"},
                "Follow through on commitments and maintain engagement",
                "📅 Stay connected! Consistent follow-up builds trust and momentum",
                {"Delayed follow-up", "Generic communication", "Not adding value"}};
    }
    // Reached only for a stage outside the listed cases. It returns the discovery context, which
    // is handled above, so the recursion ends at once.
    return makeStageContext(S::discovery);
}

std::string transitionMessage(const StageTransition& transition, const StageContext& context) {
    const auto is = [&](S from, S to) { return transition.from == from && transition.to == to; };
    // Only five forward moves get their own message: introduction to discovery, discovery to
    // presentation, presentation to objection handling, objection handling to closing, and closing
    // to follow-up. Skips, backward moves and a stage moving to itself fall through to the generic
    // line, which ends with the target stage's quick tip.
    if (is(S::introduction, S::discovery)) {
        return "Great start! Now focus on understanding their needs through thoughtful questions.";
    }
    if (is(S::discovery, S::presentation)) {
        return "Time to show how you can help. Present solutions based on what you've learned.";
    }
    if (is(S::presentation, S::objectionHandling)) {
        return "They have concerns - listen carefully and address them thoughtfully.";
    }
    if (is(S::objectionHandling, S::closing)) {
        return "Concerns addressed! Now guide them toward next steps and commitment.";
    }
    if (is(S::closing, S::followUp)) {
        return "Success! Maintain momentum with consistent follow-through.";
    }
    return "Keep the conversation flowing naturally. " + context.quickTip;
}

std::vector<std::string> keyBehaviorSteps(const StageContext& context) {
    std::vector<std::string> steps;
    for (const auto& behavior : context.keyBehaviors) {
        // Keeps at most three behaviours, each bulleted; every context here has exactly three, so
        // all of them are kept.
        if (steps.size() == 3) break;
        steps.push_back("• " + behavior);
    }
    return steps;
}

StageSpecificCoaching generateTransitionCoaching(const StageTransition& transition, WallTime now) {
    // The context, the steps and the quick tip in a generic message all come from the stage being
    // entered; the confidence is the transition's own.
    StageContext context = makeStageContext(transition.to);
    std::string message = stageIcon(transition.to) + " " + transitionMessage(transition, context);
    auto steps = transitionSteps(transition.to, context);
    return coaching(transition.to, CoachingType::transition, std::move(message), std::move(steps),
                    std::move(context), transition.confidence, now);
}

StageSpecificCoaching generateStageSpecificCoaching(ConversationStage stage, float confidence,
                                                    WallTime now) {
    // For discovery the message ends "Focus on understand needs, challenges, and context.",
    // because the objective is inserted lower-cased as it stands.
    StageContext context = makeStageContext(stage);
    // The quick tip has no closing stop of its own; the sentence runs on as the texts stand.
    std::string message = stageIcon(stage) + " " + context.quickTip + " Focus on " +
                          Text::lowercased(context.objective) + ".";
    auto steps = keyBehaviorSteps(context);
    return coaching(stage, CoachingType::stageSpecific, std::move(message), std::move(steps),
                    std::move(context), confidence, now);
}

StageSpecificCoaching generateIncrementalCoaching(ConversationStage stage, float confidence,
                                                  WallTime now) {
    StageContext context = makeStageContext(stage);
    // The shortest form: the bare quick tip without an icon, and a single step, the primary
    // action.
    std::string message = context.quickTip;
    std::vector<std::string> steps{context.primaryAction};
    return coaching(stage, CoachingType::incremental, std::move(message), std::move(steps),
                    std::move(context), confidence, now);
}

}  // namespace velko::stages
