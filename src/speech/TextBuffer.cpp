/*
 * Bounds the batch by trimming from the front on append, and joins entries with single spaces,
 * emptying the buffer on take.
 */
#include "speech/TextBuffer.h"

#include "platform/Log.h"
#include "platform/text/Text.h"

namespace velko {

void TextBuffer::append(std::string text) {
    entries_.push_back(std::move(text));
    if (entries_.size() <= maxEntries) return;
    Log::line("⚠️", tag_,
              "Trimming " + name_ + " from " + std::to_string(entries_.size()) + " to " +
                  std::to_string(maxEntries));
    // Keeps only the newest maxEntries. With 1001 entries, the erase removes the range from begin
    // up to end minus 1000, which is the single oldest entry.
    entries_.erase(entries_.begin(), entries_.end() - static_cast<std::ptrdiff_t>(maxEntries));
}

std::string TextBuffer::joined() const {
    return Text::joined(entries_, " ");
}

std::string TextBuffer::take() {
    std::string batch = joined();
    entries_.clear();
    return batch;
}

}  // namespace velko
