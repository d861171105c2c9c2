#pragma once
// The root of the program's exception tree and the general ("glo") family.
// Every failure travels as one of these; each records where it was raised.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "glo/Here.h"

namespace glo {

// Return addresses, innermost first, as 32-bit offsets into the module that holds them.
using StackTrace_t = std::vector<std::uint32_t>;

// At most this many addresses are ever recorded in a stack trace.
inline constexpr std::size_t kMaxStackTrace = 50;

class ExceptionBase_t : public std::exception {
public:
    ExceptionBase_t() = default;
    ~ExceptionBase_t() override = default;

    const StackTrace_t& StackTrace() const noexcept { return stackTrace; }

protected:
    StackTrace_t stackTrace;
};

class Exception_t : public ExceptionBase_t {
public:
    Exception_t(const char* file, int line, std::string message = {}, std::string subId = {});
    ~Exception_t() override = default;

    // The message; never the name of the class.
    const char* what() const noexcept final { return message.c_str(); }

    const char* SourceFile() const noexcept { return sourceFile; }
    int SourceLine() const noexcept { return sourceLine; }
    std::string SubId() const { return subId; }

protected:
    const char* sourceFile;
    std::int32_t sourceLine;
    std::string message;
    std::string subId;
};

// An internal condition failed. Carries a stack trace of the raise site.
class Assert_t : public Exception_t {
public:
    Assert_t(const char* file, int line);
};

class OutOfRange_t : public Exception_t {
public:
    OutOfRange_t(const char* file, int line, std::string message);
};

class FileError_t : public Exception_t {
public:
    FileError_t(const char* file, int line, std::string path);
    const std::string& Path() const noexcept { return path; }

private:
    std::string path;
};

class CommunicationsError_t : public Exception_t {
public:
    CommunicationsError_t(const char* file, int line, std::string message);
};

// Raised when a worker sees its stop request during a blocking call.
class Terminate_t : public Exception_t {
public:
    Terminate_t(const char* file, int line);
};

class LocaleDoesNotExist_t : public Exception_t {
public:
    LocaleDoesNotExist_t(const char* file, int line, std::string message);
};

// Returns at once when the condition holds; otherwise throws Assert_t for the raise site.
void Assert(bool condition, const char* file, int line);

}  // namespace glo

// Checks an internal condition at the current source location.
#define GLO_ASSERT(cond) ::glo::Assert(static_cast<bool>(cond), GLO_HERE)
