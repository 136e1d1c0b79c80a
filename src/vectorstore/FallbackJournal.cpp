/*
 * Turns the fallback's segments into one JSON object {"segments": [...]} and reads that shape
 * back. Each entry holds the id, the text, the speaker (null when absent), a microsecond timestamp
 * and the metadata. load and save both take the mutex. A file that fails to parse is moved aside;
 * if that rename fails, writable_ turns false and save leaves the file alone for the rest of the
 * run.
 */
#include "vectorstore/FallbackJournal.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/Json.h"

#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/text/Dates.h"

namespace velko {
namespace {

using Json = nlohmann::json;
using Microseconds = std::chrono::microseconds;

// duration_cast truncates any sub-microsecond part of the timestamp, so a round trip keeps
// microsecond precision only.
Json journalEntry(const ConversationSegment& segment) {
    const auto micros =
        std::chrono::duration_cast<Microseconds>(segment.timestamp.time_since_epoch()).count();
    return {{"id", segment.id},
            {"text", segment.text},
            {"speaker", segment.speaker ? Json(*segment.speaker) : Json(nullptr)},
            {"timestamp_us", micros},
            {"metadata", segment.metadata}};
}

// Throws nlohmann's errors for anything that is not an entry as journalEntry writes it.
ConversationSegment segmentOf(const Json& entry) {
    const Json& speaker = entry.at("speaker");
    ConversationSegment segment{
        entry.at("id").get<std::string>(),
        entry.at("text").get<std::string>(),
        speaker.is_null() ? std::nullopt : std::optional(speaker.get<std::string>()),
        WallTime(std::chrono::duration_cast<WallTime::duration>(
            Microseconds(entry.at("timestamp_us").get<std::int64_t>()))),
        entry.at("metadata").get<SegmentMetadata>(),
        std::nullopt};
    // An empty id is rejected like any malformed entry, so load treats the whole file as damaged.
    if (segment.id.empty()) throw std::invalid_argument("a segment without id");
    return segment;
}

Segments segmentsOf(const std::string& text) {
    const Json journal = Json::parse(text);
    Segments segments;
    // at("segments") throws when the key is missing. One bad entry aborts the whole read, so a
    // file is taken whole or not at all.
    for (const Json& entry : journal.at("segments")) segments.push_back(segmentOf(entry));
    return segments;
}

std::string serialised(const Segments& segments) {
    Json entries = Json::array();
    for (const auto& segment : segments) entries.push_back(journalEntry(segment));
    // Invalid UTF-8 in a text must not make the save fail.
    return Json{{"segments", entries}}.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string readWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // The errno left by the failed open becomes the system_error's cause; load catches it and
    // keeps the file aside.
    if (!in.is_open()) throw std::system_error(errno, std::generic_category(), "cannot open it");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

FallbackJournal::FallbackJournal(std::filesystem::path file, const Clock& clock)
    : file_(std::move(file)), clock_(clock) {}

FallbackJournal::Contents FallbackJournal::load() {
    std::lock_guard lock(mutex_);
    std::error_code ignored;
    // A missing file, or an error while checking for it, yields empty Contents with no problem.
    if (!std::filesystem::exists(file_, ignored)) return {};
    try {
        Contents contents{segmentsOf(readWhole(file_)), std::nullopt};
        Log::line("📝", "MEMORY",
                  "Read " + std::to_string(contents.segments.size()) +
                      " segments kept while the server was away from " + file_.string());
        return contents;
    } catch (const std::exception& error) {
        return {{}, keepDamagedFileAside(error.what())};
    }
}

std::optional<std::string> FallbackJournal::keepDamagedFileAside(const std::string& why) {
    const std::string damaged = "The conversation kept while the memory was offline (" +
                                file_.string() + ") could not be read";
    std::string problem;
    try {
        // The suffix is ".damaged-" followed by the current wall time in ISO 8601 form.
        const auto aside = keepFileAside(file_, ".damaged-" + Dates::iso8601(clock_.wallNow()));
        problem = damaged + "; the file is kept as " + aside.string();
    } catch (const std::exception& error) {
        writable_ = false;
        problem = damaged + " nor kept aside (" + error.what() +
                  "); it is left as it is and nothing more is written to it";
    }
    Log::line("❌", "MEMORY", problem + ": " + why);
    return problem;
}

void FallbackJournal::save(const Segments& segments) {
    std::lock_guard lock(mutex_);
    if (!writable_) return;
    try {
        // An empty list removes the file instead of writing an empty journal, so the next load
        // finds nothing. remove on a file that is already gone returns false without throwing.
        if (segments.empty()) {
            std::filesystem::remove(file_);
            return;
        }
        writeFileAtomically(file_, serialised(segments));
    } catch (const std::exception& error) {
        Log::line("⚠️", "MEMORY",
                  std::string("Could not save the segments held in memory to ") + file_.string() +
                      ": " + error.what());
    }
}

}  // namespace velko
