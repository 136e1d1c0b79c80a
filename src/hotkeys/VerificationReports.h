#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/TipModel.h"

namespace velko::hotkeys {

// One check of a verification run, in the order the checks ran.
struct TestResult {
    std::string name;
    bool passed = false;
};

// A report as its tip shows it.
struct VerificationReport {
    std::string text;
    TipModel::TipType type = TipModel::TipType::insight;
    std::optional<float> confidence;
    bool ready = false;
};

// "✅ Context Store: PASS" or "❌ ...: FAIL", one line per check.
std::vector<std::string> formatTestResultLines(const std::vector<TestResult>& results);
// `percent` with `decimals` decimals ("%.0f", "%.1f").
std::string formatPercent(double percent, int decimals);
// Passed checks over all, in per cent.
float passRate(const std::vector<TestResult>& results);

// The five self-tests: ready at 80 % (four of five), confidence = the pass rate.
VerificationReport priority1Report(const std::vector<TestResult>& results);
// The four stage checks: ready at 75 % (three of four), no confidence.
VerificationReport priority4Report(const std::vector<TestResult>& results);
// The status snapshot, keyed "Context Store", "ChromaDB", "Stage Detection", "Stage
// Integration"; a missing key shows "Unknown".
std::string statusReport(const std::map<std::string, std::string>& status);

}  // namespace velko::hotkeys
