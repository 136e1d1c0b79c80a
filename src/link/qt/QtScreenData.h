#pragma once

#include <QImage>
#include <optional>

#include "link/ServerPayload.h"

namespace velko {

// A screen frame as the streaming protocol carries it: the image as JPEG at `quality` (0 to 1),
// with its size. Nothing when the image cannot be encoded (a null image): the frame then goes
// out without screen data.
std::optional<NetworkScreenData> screenDataFromImage(const QImage& image, float quality);

}  // namespace velko
