#pragma once

#include <array>
#include <string_view>

namespace velko {

// The privacy permissions the system needs, in declaration order.
enum class PermissionType { screenRecording, microphone, camera, accessibility, speech, dictation };

inline constexpr std::array<PermissionType, 6> allPermissionTypes{
    PermissionType::screenRecording, PermissionType::microphone, PermissionType::camera,
    PermissionType::accessibility,   PermissionType::speech,     PermissionType::dictation};

// The case name, as console lines and error messages show the type: "screenRecording", ...
std::string_view caseName(PermissionType type);

}  // namespace velko
