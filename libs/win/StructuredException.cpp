/*
 * Turns a translated hardware fault into an exception object. The constructor composes a message
 * from the fault code and the exception record, derives subId and the program address from the
 * faulting instruction, and then records the stack trace. Prefix supplies the wording for the
 * codes it knows and Hex8 formats offsets. An access violation instead names the data address and
 * whether it was read or written.
 */
#include "win/StructuredException.h"

#include <iomanip>
#include <sstream>

#include "glo/StackWalk.h"
#include "win/StackTrace.h"

namespace win {

namespace {

// Each text ends in "at " so that the program address can follow it. The access-violation code is
// not listed because the constructor words that case itself. Every other unlisted code gets
// nullptr.
const char* Prefix(std::uint32_t code) {
    switch (code) {
        case kExceptionGuardPage:
            return "Guard page at ";
        case kExceptionDatatypeMisalignment:
            return "Data type misalignment at ";
        case kExceptionBreakpoint:
            return "Breakpoint at ";
        case kExceptionSingleStep:
            return "Single step at ";
        case kExceptionInPageError:
            return "In page error at ";
        case kExceptionInvalidHandle:
            return "Invalid handle at ";
        case kExceptionIllegalInstruction:
            return "Illegal instruction at ";
        case kExceptionNoncontinuable:
            return "Non-continuable exception at ";
        case kExceptionInvalidDisposition:
            return "Invalid disposition at ";
        case kExceptionArrayBoundsExceeded:
            return "Array bounds exceeded at ";
        case kExceptionFltDenormalOperand:
            return "Float denormal operand at ";
        case kExceptionFltDivideByZero:
            return "Float divide by zero at ";
        case kExceptionFltInexactResult:
            return "Float inexact result at ";
        case kExceptionFltInvalidOperation:
            return "Float invalid operation at ";
        case kExceptionFltOverflow:
            return "Float overflow at ";
        case kExceptionFltStackCheck:
            return "Float stack check at ";
        case kExceptionFltUnderflow:
            return "Float underflow at ";
        case kExceptionIntDivideByZero:
            return "Integer divide by zero at ";
        case kExceptionIntOverflow:
            return "Integer overflow at ";
        case kExceptionPrivilegedInstruction:
            return "Privileged instruction at ";
        case kExceptionStackOverflow:
            return "Stack overflow at ";
        default:
            return nullptr;
    }
}

// The value is zero-padded to eight upper-case digits: 0x1A2B gives "00001A2B".
std::string Hex8(std::uint32_t value) {
    std::ostringstream out;
    out << std::hex << std::uppercase << std::setw(8) << std::setfill('0') << value;
    return out.str();
}

}  // namespace

StructuredException_t::StructuredException_t(const char* file, int line, std::uint32_t code,
                                             ExceptionPointers_t* pointers)
    : glo::Exception_t(file, line),
      exceptionCode(code),
      exceptionPointers(pointers),
      programAddress(0) {
    // Without pointers or a record, the address is 0 and a message is still composed.
    const ExceptionRecord_t* record = pointers != nullptr ? pointers->exceptionRecord : nullptr;
    const std::uint32_t address =
        record != nullptr ? glo::ModuleRelative(record->exceptionAddress) : 0;

    std::ostringstream text;
    // Hex mode makes the data address and an unlisted code print in hexadecimal.
    text << std::hex;
    if (code == kExceptionAccessViolation) {
        // With no record the kind defaults to 0, which equals kAccessRead, so the text says
        // "Read".
        const std::uintptr_t kind = record != nullptr ? record->exceptionInformation[0] : 0;
        const std::uintptr_t data = record != nullptr ? record->exceptionInformation[1] : 0;
        // The data address is shown whole: it is usually not inside any module.
        text << (kind == kAccessRead ? "Read" : "Write") << " access violation at data address 0x"
             << std::nouppercase << data << ",\n";
    } else if (const char* prefix = Prefix(code)) {
        text << prefix;
    } else {
        // An unlisted code such as 0xC0000017 gives "Exception: 0xC0000017 at ".
        text << "Exception: 0x" << std::uppercase << code << " at ";
    }
    // Hex8 formats on its own stream, so the case flags set above do not affect it.
    text << "program address 0x" << Hex8(address) << ".";
    // The text is appended to the message that glo::Exception_t already holds.
    message += text.str();

    subId = "0x" + Hex8(address);
    programAddress = address;

    // CaptureStackTrace leaves the trace empty when there is no processor state, and only then are
    // frame pointers walked from this constructor.
    CaptureStackTrace(pointers, stackTrace);
    if (stackTrace.empty()) {
        WalkFramePointers(stackTrace);
    }
}

StructuredException_t::~StructuredException_t() {
    // The pointer is nulled because it refers to the signal handler's frame, which outlives no
    // throw.
    exceptionPointers = nullptr;
}

}  // namespace win
