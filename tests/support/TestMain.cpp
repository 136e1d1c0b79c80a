/*
 * Parses Google Mock's flags, installs child sanitizer reports, then runs every test.
 */
#include <gmock/gmock.h>

#include "support/ChildSanitizerReports.h"

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    velko::test::child_sanitizer_reports::install();
    return RUN_ALL_TESTS();
}
