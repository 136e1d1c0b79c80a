#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace velko {
namespace {

using Sources = std::map<std::string, std::string>;  // path → text

// What breaks the rule of one declaration per notification: a name declared by two channels,
// and a literal name handed to the bus instead of its channel.
std::vector<std::string> channelProblems(const Sources& sources) {
    static const std::regex declaration(R"(Channel<[^;{]*?>\s+(\w+)\s*\{\s*"([^"]*)\"\s*\})");
    static const std::regex literalUse(
        R"(\.\s*(post|observe|observeDirect|stream)\s*(<[^;()]*>)?\s*\(\s*")");
    std::map<std::string, std::vector<std::string>> declared;
    std::vector<std::string> problems;
    for (const auto& [path, text] : sources) {
        for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it) {
            declared[(*it)[2]].push_back(path + ": " + (*it)[1].str());
        }
        if (std::regex_search(text, literalUse)) {
            problems.push_back(path + ": a literal name reaches the bus");
        }
    }
    for (const auto& [name, where] : declared) {
        if (where.size() < 2) continue;
        std::string line = "\"" + name + "\" declared " + std::to_string(where.size()) + " times:";
        for (const auto& each : where) line += " " + each + ";";
        problems.push_back(line);
    }
    return problems;
}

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
    ASSERT_GT(sources.size(), 100U);
    const auto problems = channelProblems(sources);
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
}

}  // namespace
}  // namespace velko
