#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "insight/Topics.h"

namespace velko::topics {

// The extractions of the texts read in the current conversation session, each with the names
// the system knew when it was read: an analysis cycle reads the same recent conversation several
// times and each stored segment of a topic's history again at every cycle, and a text read with
// the same names finds the same topics and entities. Holds at most two generations of
// `generationSize` texts: a full one becomes the old one, which goes at the next turn, so the
// texts still read stay and the rest go. Forgotten when the session starts or ends; a reading
// that began before that is not kept. Any thread.
class ExtractionMemo {
public:
    explicit ExtractionMemo(std::size_t generationSize = 128) : generationSize_(generationSize) {}

    // The session's reading of `text` with `names`, if kept.
    std::optional<TopicExtraction> find(const std::string& text,
                                        const std::vector<std::string>& names);
    // For keep(): what a reading starting now belongs to.
    std::uint64_t session() const;
    void keep(std::uint64_t session, const std::string& text, std::vector<std::string> names,
              TopicExtraction extraction);
    void forget();

private:
    struct Reading {
        std::vector<std::string> names;
        TopicExtraction extraction;
    };
    using Generation = std::unordered_map<std::string, Reading>;

    const std::size_t generationSize_;
    mutable std::mutex mutex_;
    Generation current_;
    Generation previous_;
    std::uint64_t session_ = 0;
};

}  // namespace velko::topics
