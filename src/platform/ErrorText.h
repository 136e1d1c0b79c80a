#pragma once

#include <exception>
#include <string>

namespace velko {

// What a caught error says, as log lines and tips show it.
std::string errorDescription(const std::exception_ptr& error);
// The error's type without namespaces ("ActionPipelineError").
std::string errorTypeName(const std::exception_ptr& error);

}  // namespace velko
