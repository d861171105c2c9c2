/*
 * Builds the glo exception family: each constructor hands the raise site and any text to the base,
 * and Assert_t also records the stack of the code that raised it.
 */
#include "glo/Exception.h"

#include <utility>

#include "glo/StackWalk.h"

namespace glo {

Exception_t::Exception_t(const char* file, int line, std::string message_, std::string subId_)
    : sourceFile(file), sourceLine(line), message(std::move(message_)), subId(std::move(subId_)) {}

Assert_t::Assert_t(const char* file, int line) : Exception_t(file, line) {
    // The first recorded address lies in this constructor, since CaptureCurrentStack drops only
    // its own frame.
    CaptureCurrentStack(stackTrace);
}

OutOfRange_t::OutOfRange_t(const char* file, int line, std::string message_)
    : Exception_t(file, line, std::move(message_)) {}

// The path is kept apart and the message stays empty, so what() returns an empty string.
FileError_t::FileError_t(const char* file, int line, std::string path_)
    : Exception_t(file, line), path(std::move(path_)) {}

CommunicationsError_t::CommunicationsError_t(const char* file, int line, std::string message_)
    : Exception_t(file, line, std::move(message_)) {}

Terminate_t::Terminate_t(const char* file, int line) : Exception_t(file, line) {}

LocaleDoesNotExist_t::LocaleDoesNotExist_t(const char* file, int line, std::string message_)
    : Exception_t(file, line, std::move(message_)) {}

// The file and line come from the caller, so the Assert_t names the caller's site, not this
// function.
void Assert(bool condition, const char* file, int line) {
    if (!condition) {
        throw Assert_t(file, line);
    }
}

}  // namespace glo
