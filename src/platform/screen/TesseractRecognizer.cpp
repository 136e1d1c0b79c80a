#include "platform/screen/TesseractRecognizer.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <memory>

namespace velko {

namespace {

// Screens are read at about this density; Tesseract guesses badly without one.
constexpr int kScreenDotsPerInch = 96;

struct ThreadEngine {
    std::unique_ptr<tesseract::TessBaseAPI> api;
    bool failed = false;

    ~ThreadEngine() {
        if (api) api->End();
    }
};

tesseract::TessBaseAPI& threadEngine() {
    thread_local ThreadEngine engine;
    if (engine.api) return *engine.api;
    if (engine.failed) throw TextRecognitionError("the English text model could not be loaded");
    // Tesseract's OpenMP would spread each page over every core, beside the pool's own workers,
    // its threads spinning while they wait. The runtime reads OMP_THREAD_LIMIT only as it loads,
    // before main, so setting that variable at run time changes nothing: instead no parallel
    // region may fork on this thread (the setting belongs to each thread).
    omp_set_max_active_levels(0);
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
        engine.failed = true;
        throw TextRecognitionError("the English text model could not be loaded");
    }
    api->SetPageSegMode(tesseract::PSM_AUTO);
    engine.api = std::move(api);
    return *engine.api;
}

}  // namespace

std::vector<std::string> TesseractRecognizer::recognizeLines(const ScreenBitmap& bitmap) {
    std::vector<std::string> lines;
    if (bitmap.width <= 0 || bitmap.height <= 0) return lines;
    tesseract::TessBaseAPI& api = threadEngine();
    api.SetImage(bitmap.rgb.data(), bitmap.width, bitmap.height, 3, bitmap.width * 3);
    api.SetSourceResolution(kScreenDotsPerInch);
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        throw TextRecognitionError("text recognition failed");
    }
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it) {
        do {
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (text) lines.emplace_back(text.get());
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    api.Clear();
    return lines;
}

}  // namespace velko
