/*
 * Lookups try the current generation first, then move a match from the previous one into the
 * current one so that it survives the next turnover; the session counter lets forget void keeps
 * from readings begun before it.
 */
#include "analysis/topics/ExtractionMemo.h"

namespace velko::topics {

std::optional<TopicExtraction> ExtractionMemo::find(const std::string& text,
                                                    const std::vector<std::string>& names) {
    const std::lock_guard lock(mutex_);
    if (const auto it = current_.find(text); it != current_.end()) {
        // A text kept with other names counts as unknown, and the previous generation is not
        // consulted then.
        if (it->second.names != names) return std::nullopt;
        return it->second.extraction;
    }
    const auto old = previous_.find(text);
    if (old == previous_.end() || old->second.names != names) return std::nullopt;
    // Still read: it moves into the current generation.
    auto reading = previous_.extract(old);
    TopicExtraction extraction = reading.mapped().extraction;
    current_.insert(std::move(reading));
    return extraction;
}

std::uint64_t ExtractionMemo::session() const {
    const std::lock_guard lock(mutex_);
    return session_;
}

void ExtractionMemo::keep(std::uint64_t session, const std::string& text,
                          std::vector<std::string> names, TopicExtraction extraction) {
    const std::lock_guard lock(mutex_);
    // A reading from an earlier session is dropped.
    if (session != session_) return;
    // At the limit the whole current generation becomes the previous one and the old previous one
    // goes: with size 128, the 129th kept text starts a fresh generation.
    if (current_.size() >= generationSize_) {
        previous_ = std::move(current_);
        current_.clear();
    }
    current_.insert_or_assign(text, Reading{std::move(names), std::move(extraction)});
}

void ExtractionMemo::forget() {
    const std::lock_guard lock(mutex_);
    ++session_;
    current_.clear();
    previous_.clear();
}

}  // namespace velko::topics
