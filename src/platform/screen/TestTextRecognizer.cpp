/*
 * Scripted text recognizer for tests: one mutex guards the scripted lines, the failure and the
 * record of calls, so tests can script and inspect it while other threads recognise.
 */
#include "platform/screen/TestTextRecognizer.h"

namespace velko {

void TestTextRecognizer::setLines(std::vector<std::string> lines) {
    std::lock_guard lock(mutex_);
    lines_ = std::move(lines);
}

void TestTextRecognizer::failWith(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(reason);
}

int TestTextRecognizer::callCount() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

ScreenBitmap TestTextRecognizer::lastBitmap() const {
    std::lock_guard lock(mutex_);
    return last_;
}

std::vector<std::string> TestTextRecognizer::recognizeLines(const ScreenBitmap& bitmap) {
    std::lock_guard lock(mutex_);
    ++calls_;
    // Kept before the failure check, so a call that throws still leaves its picture and its count.
    last_ = bitmap;
    if (failure_) throw TextRecognitionError(*failure_);
    return lines_;
}

}  // namespace velko
