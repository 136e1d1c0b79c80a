// For the test executables of Qt views: fontconfig, loaded by Qt for the views' text, keeps a
// cache for the life of the process. Read by LeakSanitizer only; the ThreadSanitizer rules for
// Qt's uninstrumented libraries are in tests/tsan.supp, shared with the app.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so.1\n";
}
