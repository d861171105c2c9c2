// LeakSanitizer suppressions for the XML tests (used only by sanitizer builds).
// Xerces-C 3.2 keeps a few bytes of the document-type declaration it was scanning when a
// parse is stopped by the error handler (a document naming an external DTD, which the
// resolver refuses). The allocation is inside the library, not in our code.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libxerces-c\n"; }
