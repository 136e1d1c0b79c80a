#include "support/ChildSanitizerReports.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace velko::test::child_sanitizer_reports {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Report files are named "<folder>/report.<program>.<pid>" (log_exe_name).
constexpr const char* kPrefix = "report.";

std::filesystem::path& folder() {
    static std::filesystem::path path;
    return path;
}

std::set<std::string>& expected() {
    static std::set<std::string> programs;
    return programs;
}

// "report.velko-speech-check.4242" -> "velko-speech-check".
std::string programOf(const std::string& file) {
    const std::string rest = file.substr(std::string(kPrefix).size());
    const auto dot = rest.rfind('.');
    return dot == std::string::npos ? rest : rest.substr(0, dot);
}

std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Adds `option` to the sanitizer options the children read from `variable`, keeping the test
// run's own (the suppression files).
void addOption(const char* variable, const std::string& option) {
    const char* current = ::getenv(variable);
    const std::string value = current && *current ? std::string(current) + " " + option : option;
    ::setenv(variable, value.c_str(), 1);
}

// Reads the reports written since the last test ended into the test ending now, and removes them.
class Collector final : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { expected().clear(); }

    void OnTestEnd(const ::testing::TestInfo&) override {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder(), error)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(kPrefix)) continue;
            const std::string program = programOf(name);
            const std::string report = contentsOf(entry.path());
            std::filesystem::remove(entry.path(), error);
            if (expected().contains(program) || report.empty()) continue;
            ADD_FAILURE() << "The sanitizer of a child process (" << program << ") reported:\n"
                          << report;
        }
    }

    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        std::error_code ignored;
        std::filesystem::remove_all(folder(), ignored);
    }
};

}  // namespace

void install() {
    // A listing runs no test: no folder to leave behind.
    if (!kSanitized || GTEST_FLAG_GET(list_tests)) return;
    // A copy of a test: the options it inherited already name the folder of the test that
    // started it, which reads and removes what comes there.
    if (const char* inherited = ::getenv(folderVariable); inherited && *inherited) return;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velko-child-reports-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder() = pattern;
    ::setenv(folderVariable, folder().c_str(), 1);
    // This process read its own options when it started: only its children see these.
    const std::string logPath = "log_path=" + (folder() / "report").string() + " log_exe_name=1";
    for (const char* variable : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        addOption(variable, logPath);
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(new Collector);
}

void expectFrom(const std::string& program) {
    expected().insert(program);
}

}  // namespace velko::test::child_sanitizer_reports
