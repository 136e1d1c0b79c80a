#pragma once

#include "platform/screen/TextRecognizer.h"

namespace velko {

// Tesseract's LSTM engine with the English model and its dictionary. Each thread that calls it
// gets an engine of its own, made at its first call and kept for the thread's life; the engine
// itself runs on that one thread (no OpenMP threads of its own), so the pool decides the
// parallelism.
class TesseractRecognizer final : public TextRecognizer {
public:
    std::vector<std::string> recognizeLines(const ScreenBitmap& bitmap) override;
};

}  // namespace velko
