/*
 * Turns a caught exception_ptr into text by rethrowing it: the message of a std::exception, or its
 * dynamic type's demangled name without namespaces, with fixed fallbacks for anything else.
 */
#include "platform/ErrorText.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace velko {

std::string errorDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string errorTypeName(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
        std::string name = status == 0 && demangled ? demangled : typeid(e).name();
        std::free(demangled);
        // Only the last "::" counts, so "velko::ActionPipelineError" becomes
        // "ActionPipelineError".
        const auto colon = name.rfind("::");
        return colon == std::string::npos ? name : name.substr(colon + 2);
    } catch (...) {
        return "unknown";
    }
}

}  // namespace velko
