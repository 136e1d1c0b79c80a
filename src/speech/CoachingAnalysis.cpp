/*
 * Maps each coaching mode to the lowercase name used for it in text.
 */
#include "speech/CoachingAnalysis.h"

namespace velko {

const char* coachingModeName(CoachingMode mode) {
    switch (mode) {
        case CoachingMode::fast: return "fast";
        case CoachingMode::balanced: return "balanced";
        case CoachingMode::quality: return "quality";
    }
    return "";
}

}  // namespace velko
