// For the test executables of Qt views. Qt loads fonts on its own pooled threads and talks to
// D-Bus and the X server from others, under locks inside libraries that were not built with
// ThreadSanitizer, which therefore cannot see them; fontconfig keeps a cache for the life of the
// process. These lines join the suppressions of tests/tsan.supp for the executables that link
// them: a race or leak whose stacks stay out of those libraries is still reported. Each function
// is read only by its own sanitizer.
#define VELKO_UNINSTRUMENTED(lib) "called_from_lib:" lib "\nrace:" lib "\nmutex:" lib "\n"

extern "C" const char* __tsan_default_suppressions() {
    return VELKO_UNINSTRUMENTED("libQt6Core.so.6") VELKO_UNINSTRUMENTED("libQt6Gui.so.6")
        VELKO_UNINSTRUMENTED("libQt6Widgets.so.6") VELKO_UNINSTRUMENTED("libQt6DBus.so.6")
            VELKO_UNINSTRUMENTED("libQt6XcbQpa.so.6") VELKO_UNINSTRUMENTED("libdbus-1.so.3")
                VELKO_UNINSTRUMENTED("libfontconfig.so.1") VELKO_UNINSTRUMENTED("libxcb.so.1");
}

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so.1\n";
}
