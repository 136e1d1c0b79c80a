#pragma once

#include <memory>
#include <mutex>

#include "platform/MainLoop.h"
#include "platform/screen/TextRecognizer.h"

namespace tesseract {
class TessBaseAPI;
}

namespace velko {

// Tesseract's LSTM engine with the English model and its dictionary. One engine serves every
// caller, one page at a time: an engine holds about 15 MB, and one per pool thread stayed for the
// thread's life. It is made at the first page and let go once it has read nothing for
// `idleRelease`, its memory handed back to the system; the engine itself runs on the calling
// thread (no OpenMP threads of its own), so a page costs one core.
class TesseractRecognizer final : public TextRecognizer {
public:
    static constexpr Duration defaultIdleRelease = std::chrono::minutes(2);

    // The release timer runs on `loop`.
    explicit TesseractRecognizer(MainLoop& loop, Duration idleRelease = defaultIdleRelease);
    ~TesseractRecognizer() override;
    TesseractRecognizer(const TesseractRecognizer&) = delete;
    TesseractRecognizer& operator=(const TesseractRecognizer&) = delete;

    std::vector<std::string> recognizeLines(const ScreenBitmap& bitmap) override;

    // Whether an engine is loaded now.
    bool holdsEngine() const;

private:
    tesseract::TessBaseAPI& engine();
    void releaseIfIdle();

    MainLoop& loop_;
    const Duration idleRelease_;
    mutable std::mutex mutex_;  // held while a page is read: the engine reads one at a time
    std::unique_ptr<tesseract::TessBaseAPI> engine_;
    bool failed_ = false;
    TimePoint lastRead_{};
    TimerHandle release_;
};

}  // namespace velko
