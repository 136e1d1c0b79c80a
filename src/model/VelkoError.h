#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/ServiceStatus.h"

namespace velko {

// The area a reported failure belongs to; the raw values are the system's own texts.
enum class ErrorDomain { screenCapture, audio, permissions, overlay, shortcuts, camera, general };

std::string_view rawValue(ErrorDomain domain);
// Exact, case-sensitive match of a raw value.
std::optional<ErrorDomain> errorDomainFromRaw(std::string_view raw);

enum class ErrorSeverity { info = 0, warning = 1, error = 2, critical = 3 };

// "INFO", "WARNING", "ERROR", "CRITICAL".
std::string_view severityName(ErrorSeverity severity);
std::optional<ErrorSeverity> errorSeverityFromRaw(int64_t raw);

// The platform failure behind a reported error: its localized description and its default
// textual description (the two differ in what they are for: one for people, one for logs).
struct UnderlyingError {
    std::string localizedDescription;
    std::string debugDescription;
};

// One failure the user should know about, handed to the ErrorManager.
struct VelkoError {
    ErrorDomain domain = ErrorDomain::general;
    int64_t code = 0;
    ErrorSeverity severity = ErrorSeverity::info;
    std::string message;
    std::optional<std::string> recoverySuggestion;
    std::optional<UnderlyingError> underlyingError;
    // The outside service whose failure this is: its tip is shown once for the outage and goes
    // when the service is restored.
    std::optional<Service> service;
};

}  // namespace velko
