#pragma once

#include <string>
#include <vector>

namespace velko {

// What `velko` was asked to do by its arguments. The desktop starts Velko with a "tavrin://"
// link at the end of a browser sign-in; a user may ask for help or the version. Anything else is
// refused before anything starts, so that a typo never hands a stray argument to a running Velko.
struct CommandLine {
    enum class Action {
        run,      // start, or hand `links` to the running Velko
        help,     // print usage() and exit 0
        version,  // print versionText() and exit 0
        refuse,   // print `error` and exit 2
    };

    // The link launcher keeps links off every command line: when it has to start Velko, it
    // passes its own arguments on standard input (NUL-terminated), with this option as the only
    // argument. They are parsed as if they had been given on the command line.
    static constexpr const char* argumentsOnStandardInputOption = "--arguments-on-stdin";

    Action action = Action::run;
    std::vector<std::string> links;
    std::string error;

    // The arguments after the program's name.
    static CommandLine parse(const std::vector<std::string>& arguments);
    static std::string usage();
    static std::string versionText();
    // The running version, as "0.1.0".
    static std::string versionNumber();
};

}  // namespace velko
