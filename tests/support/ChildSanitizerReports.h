#pragma once

#include <string>

namespace velko::test {

// Sanitizer builds only: what the sanitizers of the programs a test starts (velko,
// velko-speech-check) report goes to files of the test process's own instead of the children's
// standard error, which no test reads, and each report fails the test that was running when it was
// written. Elsewhere nothing is collected and the calls do nothing.
namespace child_sanitizer_reports {

// The variable that names the report folder to the programs a test starts. A copy of the test
// binary that a test starts (a death test's child, or a copy killed on purpose) finds it there
// and keeps no folder of its own: it ends by abort, _Exit or SIGKILL, before it could remove one.
// Its children's reports go to the folder of the test that started it, which reads them.
constexpr const char* folderVariable = "VELKO_CHILD_REPORTS";

// Called once by the tests' main, before any test: points the children's sanitizer options at
// the report folder and has every test's end read it; in a copy of a test, does nothing.
void install();

// For the running test only: reports of `program` (its file name) are expected and do not fail
// the test. For a program that is there to crash on bad input in place of the app, as the speech
// checker does on a damaged model.
void expectFrom(const std::string& program);

}  // namespace child_sanitizer_reports
}  // namespace velko::test
