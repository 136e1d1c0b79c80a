#pragma once

namespace velko::test {

// Creates the process's QApplication once, named after the test executable. Under scripts/test
// the windows go to its Xvfb screen (1920 x 1080); without a display, off screen.
void ensureQtApplication();

}  // namespace velko::test
