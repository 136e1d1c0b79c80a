#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/screen/ScreenBitmap.h"

namespace velko {

class TextRecognitionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the text of a picture. May be called from several threads at once; it blocks the
// calling thread while it works. Throws TextRecognitionError.
class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;

    // The lines found, in reading order, as recognised (untrimmed, possibly empty).
    virtual std::vector<std::string> recognizeLines(const ScreenBitmap& bitmap) = 0;
};

}  // namespace velko
