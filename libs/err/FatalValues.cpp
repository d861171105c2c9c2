/*
 * Turns each kind of caught failure into the six values the fatal-error path takes. Each overload
 * fills only what its source carries and leaves the rest empty.
 */
#include "err/FatalValues.h"

#include "win/StructuredException.h"

namespace err {
namespace {
std::uint16_t Low16(int line) {
    return static_cast<std::uint16_t>(line & 0xFFFF);
}
std::string FileText(const char* file) {
    // A null file name becomes an empty string, since a std::string cannot be built from a null
    // pointer.
    return file != nullptr ? file : "";
}
}  // namespace

FatalValues_t FatalValuesOf(const glo::Exception_t& e) {
    FatalValues_t v;
    v.file = FileText(e.SourceFile());
    v.line = Low16(e.SourceLine());
    v.message = e.what();
    v.subId = e.SubId();
    v.stackTrace = e.StackTrace();
    return v;
}

FatalValues_t FatalValuesOf(const char* file, int line, const win::StructuredException_t& e) {
    FatalValues_t v;
    v.file = FileText(file);
    v.line = Low16(line);
    v.message = e.what();
    v.subId = e.SubId();
    v.programAddress = e.ProgramAddress();
    v.stackTrace = e.StackTrace();
    return v;
}

FatalValues_t FatalValuesOf(const char* file, int line, const std::exception& e) {
    FatalValues_t v;
    v.file = FileText(file);
    v.line = Low16(line);
    v.message = e.what();
    return v;
}

FatalValues_t FatalValuesOf(const char* file, int line, const std::string& message) {
    FatalValues_t v;
    v.file = FileText(file);
    v.line = Low16(line);
    v.message = message;
    return v;
}

}  // namespace err
