#pragma once

#include <string>
#include <vector>

namespace velko {

// Texts waiting to leave together as one batch; only the newest 1000 are kept. Not thread-safe:
// the queue that owns it serialises every use.
class TextBuffer {
public:
    static constexpr size_t maxEntries = 1000;

    // `tag` and `name` appear in the trim line: "⚠️ [<tag>] Trimming <name> from ...".
    TextBuffer(std::string tag, std::string name) : tag_(std::move(tag)), name_(std::move(name)) {}

    // Appends, then drops the oldest entries beyond the bound.
    void append(std::string text);
    bool isEmpty() const { return entries_.empty(); }
    // The entries joined with single spaces.
    std::string joined() const;
    // The joined entries; the buffer is empty afterwards.
    std::string take();

private:
    std::string tag_;
    std::string name_;
    std::vector<std::string> entries_;
};

}  // namespace velko
