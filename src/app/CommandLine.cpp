/*
 * Turns the arguments into a single action, and supplies the usage and version texts printed for
 * it.
 */
#include "app/CommandLine.h"

namespace velko {

CommandLine CommandLine::parse(const std::vector<std::string>& arguments) {
    CommandLine command;
    for (const auto& argument : arguments) {
        // Help and version return at once, dropping any links and any earlier refusal: ["-z",
        // "--version"] gives version.
        if (argument == "--help" || argument == "-h") return {Action::help, {}, {}};
        if (argument == "--version") return {Action::version, {}, {}};
        // The first refusal's message is kept: ["-z", "bad"] reports "unknown option '-z'".
        if (command.action == Action::refuse) continue;  // help and version still win
        if (argument.starts_with('-')) {
            command = {Action::refuse, {}, "unknown option '" + argument + "'"};
            continue;
        }
        // Only the running Velko judges a link (and shows why it refuses one).
        if (!argument.starts_with("tavrin://")) {
            command = {Action::refuse, {}, "'" + argument + "' is not a tavrin:// link"};
            continue;
        }
        // Links are kept in the order given, duplicates included.
        command.links.push_back(argument);
    }
    return command;
}

std::string CommandLine::usage() {
    return "Usage: velko [tavrin://auth?...]\n"
           "Velko, the assistant for live sales and meeting calls.\n"
           "\n"
           "Without arguments, starts Velko (or leaves the running one be).\n"
           "With a tavrin:// link, as the browser opens at the end of a sign-in,\n"
           "hands the link to the running Velko, or starts Velko with it.\n"
           "\n"
           "Options:\n"
           "  -h, --help     show this help and exit\n"
           "      --version  show the version and exit\n";
}

std::string CommandLine::versionNumber() {
    return VELKO_VERSION;
}

std::string CommandLine::versionText() {
    return std::string("Velko ") + VELKO_VERSION + "\n";
}

}  // namespace velko
