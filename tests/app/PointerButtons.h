#pragma once

namespace velko::test {

// Whether the test display's pointer has its left button down, as any client of the display sees
// it: for checking that synthetic input let go of the button.
bool leftButtonDown();

}  // namespace velko::test
