/*
 * Translates error domains to and from their raw texts through one shared table, and severities to
 * their log names and from stored integers. Both domain lookups scan the same table in order, so a
 * domain added to the enum must be added there to read back.
 */
#include "model/VelkoError.h"

#include <array>
#include <utility>

namespace velko {
namespace {

// One pair per domain. A domain missing here reads as "General" through rawValue and as no domain
// through errorDomainFromRaw.
constexpr std::array<std::pair<ErrorDomain, std::string_view>, 7> kDomains{{
    {ErrorDomain::screenCapture, "ScreenCapture"},
    {ErrorDomain::audio, "Audio"},
    {ErrorDomain::permissions, "Permissions"},
    {ErrorDomain::overlay, "Overlay"},
    {ErrorDomain::shortcuts, "Shortcuts"},
    {ErrorDomain::camera, "Camera"},
    {ErrorDomain::general, "General"},
}};

}  // namespace

std::string_view rawValue(ErrorDomain domain) {
    for (const auto& [value, raw] : kDomains) {
        if (value == domain) return raw;
    }
    // Reached only by a domain absent from the table above.
    return "General";
}

std::optional<ErrorDomain> errorDomainFromRaw(std::string_view raw) {
    for (const auto& [value, text] : kDomains) {
        if (text == raw) return value;
    }
    return std::nullopt;
}

std::string_view severityName(ErrorSeverity severity) {
    switch (severity) {
        case ErrorSeverity::info: return "INFO";
        case ErrorSeverity::warning: return "WARNING";
        case ErrorSeverity::error: return "ERROR";
        case ErrorSeverity::critical: return "CRITICAL";
    }
    return "INFO";
}

std::optional<ErrorSeverity> errorSeverityFromRaw(int64_t raw) {
    // Only the four declared values pass: 2 gives error, while -1 or 4 give nothing.
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<ErrorSeverity>(raw);
}

}  // namespace velko
