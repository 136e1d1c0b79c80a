#pragma once

#include <mutex>
#include <optional>

#include "platform/screen/ScreenGrabber.h"

namespace velko {

// A desktop of scripted monitors whose pixels are one bitmap of the whole desktop; with no
// monitors it has no readable display. A set failure makes every grab throw it.
class TestScreenGrabber final : public ScreenGrabber {
public:
    void setMonitors(std::vector<Monitor> monitors);
    void setDesktop(ScreenBitmap desktop);
    void failGrabsWith(std::optional<std::string> reason);
    int grabCount() const;

    std::vector<Monitor> monitors() override;
    ScreenBitmap grab(const PixelRect& area) override;

private:
    mutable std::mutex mutex_;
    std::vector<Monitor> monitors_;
    ScreenBitmap desktop_;
    std::optional<std::string> failure_;
    int grabs_ = 0;
};

}  // namespace velko
