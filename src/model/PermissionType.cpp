/*
 * Gives each permission its case name.
 */
#include "model/PermissionType.h"

namespace velko {

std::string_view caseName(PermissionType type) {
    switch (type) {
        case PermissionType::screenRecording: return "screenRecording";
        case PermissionType::microphone: return "microphone";
        case PermissionType::camera: return "camera";
        case PermissionType::accessibility: return "accessibility";
        case PermissionType::speech: return "speech";
        case PermissionType::dictation: return "dictation";
    }
    // Only a value outside the enumerators, made by a cast, reaches here, and its name is empty.
    return "";
}

}  // namespace velko
