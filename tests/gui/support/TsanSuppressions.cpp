// ThreadSanitizer suppressions for the dialog tests (used only by sanitizer builds).
// Qt paints images with its own worker threads and synchronises them inside libraries that
// are not built with the sanitizer, so the sanitizer sees unordered accesses there. Reports
// with a frame in those libraries are left out; races in our own code still show.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt6Core.so\n"
           "race:libQt6Gui.so\n"
           "race:libQt6Widgets.so\n"
           "race:libpng16.so\n";
}
