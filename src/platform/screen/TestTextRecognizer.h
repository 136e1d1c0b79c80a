#pragma once

#include <mutex>
#include <optional>

#include "platform/screen/TextRecognizer.h"

namespace velko {

// Answers every picture with scripted lines, or throws a scripted failure; keeps the last
// picture it was given.
class TestTextRecognizer final : public TextRecognizer {
public:
    void setLines(std::vector<std::string> lines);
    void failWith(std::optional<std::string> reason);
    int callCount() const;
    ScreenBitmap lastBitmap() const;

    std::vector<std::string> recognizeLines(const ScreenBitmap& bitmap) override;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::optional<std::string> failure_;
    int calls_ = 0;
    ScreenBitmap last_;
};

}  // namespace velko
