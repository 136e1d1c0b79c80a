#include "platform/screen/TesseractRecognizer.h"

#include <malloc.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace velko {

namespace {

// Screens are read at about this density; Tesseract guesses badly without one.
constexpr int kScreenDotsPerInch = 96;

void readLines(tesseract::TessBaseAPI& api, std::vector<std::string>& lines) {
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return;
    do {
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (text) lines.emplace_back(text.get());
    } while (it->Next(tesseract::RIL_TEXTLINE));
}

}  // namespace

TesseractRecognizer::TesseractRecognizer(MainLoop& loop, Duration idleRelease)
    : loop_(loop), idleRelease_(idleRelease) {}

TesseractRecognizer::~TesseractRecognizer() {
    release_.cancel();
    if (engine_) engine_->End();
}

tesseract::TessBaseAPI& TesseractRecognizer::engine() {
    if (engine_) return *engine_;
    if (failed_) throw TextRecognitionError("the English text model could not be loaded");
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
        failed_ = true;
        throw TextRecognitionError("the English text model could not be loaded");
    }
    api->SetPageSegMode(tesseract::PSM_AUTO);
    engine_ = std::move(api);
    return *engine_;
}

std::vector<std::string> TesseractRecognizer::recognizeLines(const ScreenBitmap& bitmap) {
    std::vector<std::string> lines;
    if (bitmap.width <= 0 || bitmap.height <= 0) return lines;
    // Tesseract's OpenMP would spread each page over every core, beside the pool's own workers,
    // its threads spinning while they wait. The runtime reads OMP_THREAD_LIMIT only as it loads,
    // before main, so setting that variable at run time changes nothing: instead no parallel
    // region may fork on the calling thread (the setting belongs to each thread).
    omp_set_max_active_levels(0);
    std::lock_guard lock(mutex_);
    release_.cancel();
    tesseract::TessBaseAPI& api = engine();
    api.SetImage(bitmap.rgb.data(), bitmap.width, bitmap.height, 3, bitmap.width * 3);
    api.SetSourceResolution(kScreenDotsPerInch);
    const bool read = api.Recognize(nullptr) == 0;
    if (read) readLines(api, lines);
    api.Clear();
    lastRead_ = loop_.clock().now();
    release_ = loop_.scheduleOnce(idleRelease_, [this] { releaseIfIdle(); });
    if (!read) throw TextRecognitionError("text recognition failed");
    return lines;
}

void TesseractRecognizer::releaseIfIdle() {
    {
        // A page being read now schedules the release again when it is done.
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock || !engine_ || loop_.clock().now() - lastRead_ < idleRelease_) return;
        engine_->End();
        engine_.reset();
    }
    // The engine's pages were freed into the arenas of the threads that made them, where they
    // stay, counted as the process's, until handed back.
    malloc_trim(0);
}

bool TesseractRecognizer::holdsEngine() const {
    std::lock_guard lock(mutex_);
    return engine_ != nullptr;
}

}  // namespace velko
