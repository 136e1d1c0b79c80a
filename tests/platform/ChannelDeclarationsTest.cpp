/*
 * Scans the project's sources for two rules. Each notification name is declared once as a Channel
 * and reaches the bus only through that Channel. Each settings key is written as a literal only in
 * its declaration in the settings header. sourcesUnder reads every .h and .cpp under src.
 * channelProblems works with regular expressions, while settingProblems strips comments with
 * withoutComments and pulls literals with literalsOf. Each rule has one test on small hand-written
 * sources and one on the real tree.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace velko {
namespace {

using Sources = std::map<std::string, std::string>;  // path → text

// What breaks the rule of one declaration per notification: a name declared by two channels,
// and a literal name handed to the bus instead of its channel.
std::vector<std::string> channelProblems(const Sources& sources) {
    // Captures the variable name as group 1 and the quoted name as group 2. The lazy [^;{]*? lets
    // nested template arguments such as std::vector<int> match, and \s lets a line break sit
    // between the brace and the string.
    static const std::regex declaration(R"(Channel<[^;{]*?>\s+(\w+)\s*\{\s*"([^"]*)\"\s*\})");
    // Matches a member call to post, observe, observeDirect or stream, with optional template
    // arguments, whose first argument opens with a quote. loop.post([] {}) therefore does not
    // match.
    static const std::regex literalUse(
        R"(\.\s*(post|observe|observeDirect|stream)\s*(<[^;()]*>)?\s*\(\s*")");
    std::map<std::string, std::vector<std::string>> declared;
    std::vector<std::string> problems;
    for (const auto& [path, text] : sources) {
        for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it) {
            // Grouping by quoted name collects the declarations of one name across files. Each
            // entry records the path and the variable name.
            declared[(*it)[2]].push_back(path + ": " + (*it)[1].str());
        }
        if (std::regex_search(text, literalUse)) {
            problems.push_back(path + ": a literal name reaches the bus");
        }
    }
    for (const auto& [name, where] : declared) {
        // A name declared once is fine; two or more declarations give one problem line listing
        // them all.
        if (where.size() < 2) continue;
        std::string line = "\"" + name + "\" declared " + std::to_string(where.size()) + " times:";
        for (const auto& each : where) line += " " + each + ";";
        problems.push_back(line);
    }
    return problems;
}

// The file that declares every settings key (model/SettingKeys.h, relative to src/).
const std::string kSettingsDeclarations = "model/SettingKeys.h";

// Literals that spell a settings key and mean something else.
const std::set<std::pair<std::string, std::string>> kNotSettings{
    {"insight/Topics.cpp", "Product"},  // the entity type's name
};

// The code of a C++ text without its comments, string literals kept.
std::string withoutComments(const std::string& text) {
    std::string code;
    for (size_t i = 0; i < text.size(); ++i) {
        // R" opens a raw string only when the R begins a token; after a letter, digit or
        // underscore the quote falls to the ordinary branch.
        const bool wordBefore =
            i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_');
        if (!wordBefore && text.compare(i, 2, "R\"") == 0) {  // a raw string, kept whole
            const size_t open = text.find('(', i);
            // The delimiter sits between R" and the opening parenthesis: R"x(...)x" closes at )x",
            // and R"(abc)" closes at )".
            const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
            const size_t end = text.find(close, open) + close.size();
            code += text.substr(i, end - i);
            // Set to end - 1 because the loop's ++i then lands on the first character after the
            // raw string.
            i = end - 1;
        } else if (text[i] == '"' || text[i] == '\'') {
            const char quote = text[i];
            size_t end = i + 1;
            while (end < text.size() && text[end] != quote) end += text[end] == '\\' ? 2 : 1;
            code += text.substr(i, end + 1 - i);
            i = end;
        } else if (text.compare(i, 2, "//") == 0) {
            const size_t end = text.find('\n', i);
            if (end == std::string::npos) break;
            // The comment is dropped but its newline kept, since the next ++i lands on '\n' and
            // copies it. A final comment with no newline drops the rest.
            i = end - 1;
        } else if (text.compare(i, 2, "/*") == 0) {
            const size_t end = text.find("*/", i);
            if (end == std::string::npos) break;
            i = end + 1;
        } else {
            code += text[i];
        }
    }
    return code;
}

// Each string literal of `code` (escape sequences as written).
std::vector<std::string> literalsOf(const std::string& code) {
    std::vector<std::string> literals;
    for (size_t i = code.find('"'); i != std::string::npos; i = code.find('"', i + 1)) {
        // A quote inside '"' is a character literal, not the start of a string, as in f("\"", '"',
        // "DebugMode").
        if (i > 0 && code[i - 1] == '\'' && code.compare(i + 1, 1, "'") == 0) continue;
        size_t end = i + 1;
        while (end < code.size() && code[end] != '"') end += code[end] == '\\' ? 2 : 1;
        literals.push_back(code.substr(i + 1, end - i - 1));
        // The next search starts after the closing quote, so that quote is never read as an
        // opening one.
        i = end;
    }
    return literals;
}

// What breaks the rule of one declaration per settings key: a key declared twice, and a key
// written as a literal outside its declaration.
std::vector<std::string> settingProblems(const Sources& sources) {
    std::map<std::string, int> declared;
    if (const auto file = sources.find(kSettingsDeclarations); file != sources.end()) {
        const std::string code = withoutComments(file->second);
        // The key is the first literal after each Setting<'s brace. Template arguments are skipped
        // this way, and defaults after the key, such as "Close deal", are not counted.
        for (size_t at = code.find("Setting<"); at != std::string::npos;
             at = code.find("Setting<", at + 1)) {
            const auto literals = literalsOf(code.substr(code.find('{', at)));
            if (!literals.empty()) ++declared[literals.front()];
        }
    }
    std::vector<std::string> problems;
    for (const auto& [key, count] : declared) {
        if (count > 1)
            problems.push_back("\"" + key + "\" declared " + std::to_string(count) + " times");
    }
    for (const auto& [path, text] : sources) {
        if (path == kSettingsDeclarations) continue;
        for (const auto& literal : literalsOf(withoutComments(text))) {
            // Only an exact match counts, so a longer text such as "DebugMode on" is not a key.
            if (declared.contains(literal) && !kNotSettings.contains({path, literal})) {
                problems.push_back(path + ": the settings key \"" + literal +
                                   "\" written as a literal; use its declaration");
            }
        }
    }
    return problems;
}

// Keys are paths relative to root, the same form as kSettingsDeclarations and kNotSettings; a file
// that cannot be read yields empty text.
Sources sourcesUnder(const std::filesystem::path& root) {
    Sources sources;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const auto extension = entry.path().extension();
        if (extension != ".h" && extension != ".cpp") continue;
        std::ifstream file(entry.path());
        std::ostringstream text;
        text << file.rdbuf();
        sources[std::filesystem::relative(entry.path(), root).string()] = text.str();
    }
    return sources;
}

TEST(ChannelDeclarations, FindsANameDeclaredTwiceAndALiteralNamePostedOrObserved) {
    struct Case {
        const char* what;
        Sources sources;
        size_t problems;
    };
    // Each case gives sources and the number of problems expected, covering both a miss and a hit
    // for every pattern.
    const std::vector<Case> cases{
        {"one declaration each, used through it",
         {{"a/A.h", "inline constexpr Channel<NoPayload> started{\"Started\"};"},
          {"b/B.cpp", "center.post(started); center.observe(started, loop, [] {});"}},
         0},
        {"the same name in two libraries",
         {{"a/A.h", "inline constexpr Channel<NoPayload> started{\"Started\"};"},
          {"b/B.h", "static constexpr Channel<std::vector<int>> begun{\n    \"Started\"};"}},
         1},
        {"a literal posted", {{"a/A.cpp", "notifications_.post(\"Started\");"}}, 1},
        {"a literal observed with a payload type",
         {{"a/A.cpp", "bus.observeDirect<Tip>(\n    \"Shown\", handler);"}},
         1},
        {"a literal streamed", {{"a/A.cpp", "center.stream<std::string>(\"Batch\", loop)"}}, 1},
        {"a task posted on a loop is no notification", {{"a/A.cpp", "loop.post([] {});"}}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(channelProblems(c.sources).size(), c.problems) << c.what;
    }
}

TEST(ChannelDeclarations, EveryNotificationOfTheSourcesIsDeclaredOnceAndUsedThroughIt) {
    const Sources sources = sourcesUnder(std::filesystem::path(VELKO_SOURCE_DIR) / "src");
    // More than 100 files shows the tree was actually found; an empty scan would otherwise pass.
    ASSERT_GT(sources.size(), 100U);
    const auto problems = channelProblems(sources);
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
}

TEST(SettingDeclarations, FindsAKeyDeclaredTwiceAndAKeyWrittenAsALiteral) {
    const std::string declarations =
        "inline const Setting<bool> debugMode{\"DebugMode\", false};\n"
        "inline const Setting<std::vector<std::string>> meetingGoals{\n    \"MeetingGoals\", {\"Close deal\"}};";
    struct Case {
        const char* what;
        std::string code;
        size_t problems;
    };
    const std::vector<Case> cases{
        {"read through the declaration", "defaults.get(settings::debugMode);", 0},
        {"named in a comment", "// with \"DebugMode\" on\nint x; /* \"DebugMode\" */", 0},
        {"a literal read", "defaults.boolValue(\"DebugMode\");", 1},
        {"a literal copied into a constant", "constexpr auto key = \"MeetingGoals\";", 1},
        {"another text that only contains the key", "log(\"DebugMode on\");", 0},
        {"a literal beside an escaped quote", "f(\"\\\"\", '\"', \"DebugMode\");", 1},
        {"a value of the declaration's default is not a key", "goals.push_back(\"Close deal\");",
         0},
    };
    for (const auto& c : cases) {
        // The declarations alone give no problem, so each count comes only from the case's code.
        const Sources sources{{kSettingsDeclarations, declarations}, {"a/A.cpp", c.code}};
        EXPECT_EQ(settingProblems(sources).size(), c.problems) << c.what;
    }
    const Sources twice{
        {kSettingsDeclarations,
         declarations + "\ninline const Setting<bool> debug{\"DebugMode\", true};"}};
    EXPECT_EQ(settingProblems(twice).size(), 1U) << "a key declared twice";
}

TEST(SettingDeclarations, EverySettingsKeyOfTheSourcesIsWrittenOnlyInItsDeclaration) {
    const Sources sources = sourcesUnder(std::filesystem::path(VELKO_SOURCE_DIR) / "src");
    // Without the declarations file no key would be known and the check would pass on nothing.
    ASSERT_TRUE(sources.contains(kSettingsDeclarations));
    const auto problems = settingProblems(sources);
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
}

}  // namespace
}  // namespace velko
