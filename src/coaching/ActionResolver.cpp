#include "overlay/ActionResolver.h"

namespace velko {
namespace {

const char* describe(ActionPipelineError::Kind kind) {
    switch (kind) {
        case ActionPipelineError::Kind::tooManyConcurrentActions:
            return "Too many actions being processed concurrently";
        case ActionPipelineError::Kind::timeout: return "Action execution timed out";
        case ActionPipelineError::Kind::invalidConfiguration:
            return "Invalid pipeline configuration";
    }
    return "Invalid pipeline configuration";
}

}  // namespace

ActionPipelineError::ActionPipelineError(Kind kind)
    : std::runtime_error(describe(kind)), kind_(kind) {}

std::string ActionPipelineError::caseName() const {
    switch (kind_) {
        case Kind::tooManyConcurrentActions: return "tooManyConcurrentActions";
        case Kind::timeout: return "timeout";
        case Kind::invalidConfiguration: return "invalidConfiguration";
    }
    return "invalidConfiguration";
}

}  // namespace velko
