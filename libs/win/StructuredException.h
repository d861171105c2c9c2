#pragma once
// Hardware faults (access violations, division by zero, illegal instructions, ...) as
// exceptions. A thread that installs the translator gets every synchronous fault of its
// own as a win::StructuredException_t thrown at the faulting instruction; the codes keep
// the Windows structured-exception numbering.

#include <cstdint>

#include "glo/Exception.h"

namespace win {

// Structured exception codes.
inline constexpr std::uint32_t kExceptionGuardPage = 0x80000001u;
inline constexpr std::uint32_t kExceptionDatatypeMisalignment = 0x80000002u;
inline constexpr std::uint32_t kExceptionBreakpoint = 0x80000003u;
inline constexpr std::uint32_t kExceptionSingleStep = 0x80000004u;
inline constexpr std::uint32_t kExceptionAccessViolation = 0xC0000005u;
inline constexpr std::uint32_t kExceptionInPageError = 0xC0000006u;
inline constexpr std::uint32_t kExceptionInvalidHandle = 0xC0000008u;
inline constexpr std::uint32_t kExceptionIllegalInstruction = 0xC000001Du;
inline constexpr std::uint32_t kExceptionNoncontinuable = 0xC0000025u;
inline constexpr std::uint32_t kExceptionInvalidDisposition = 0xC0000026u;
inline constexpr std::uint32_t kExceptionArrayBoundsExceeded = 0xC000008Cu;
inline constexpr std::uint32_t kExceptionFltDenormalOperand = 0xC000008Du;
inline constexpr std::uint32_t kExceptionFltDivideByZero = 0xC000008Eu;
inline constexpr std::uint32_t kExceptionFltInexactResult = 0xC000008Fu;
inline constexpr std::uint32_t kExceptionFltInvalidOperation = 0xC0000090u;
inline constexpr std::uint32_t kExceptionFltOverflow = 0xC0000091u;
inline constexpr std::uint32_t kExceptionFltStackCheck = 0xC0000092u;
inline constexpr std::uint32_t kExceptionFltUnderflow = 0xC0000093u;
inline constexpr std::uint32_t kExceptionIntDivideByZero = 0xC0000094u;
inline constexpr std::uint32_t kExceptionIntOverflow = 0xC0000095u;
inline constexpr std::uint32_t kExceptionPrivilegedInstruction = 0xC0000096u;
inline constexpr std::uint32_t kExceptionStackOverflow = 0xC00000FDu;

// Access kinds in exceptionInformation[0] of an access violation.
inline constexpr std::uintptr_t kAccessRead = 0;
inline constexpr std::uintptr_t kAccessWrite = 1;
inline constexpr std::uintptr_t kAccessExecute = 8;

// What the translator knows about one fault.
struct ExceptionRecord_t {
    std::uint32_t exceptionCode = 0;
    // The faulting instruction (an absolute address in this process).
    const void* exceptionAddress = nullptr;
    std::uint32_t numberParameters = 0;
    // Access violation: [0] kAccessRead, kAccessWrite or kAccessExecute; [1] the data
    // address (absolute).
    std::uintptr_t exceptionInformation[2] = {0, 0};
};

// The fault as the signal handler received it. Everything here lives in the handler's
// frame and is valid only while the translator runs.
struct ExceptionPointers_t {
    const ExceptionRecord_t* exceptionRecord = nullptr;
    // The signal's ucontext_t (processor state at the fault); may be null.
    const void* contextRecord = nullptr;
    // The signal's siginfo_t; may be null.
    const void* signalInfo = nullptr;
};

using Translator_t = void (*)(std::uint32_t code, ExceptionPointers_t* pointers);

class StructuredException_t : public glo::Exception_t {
public:
    // Composes the message from the code and the exception record, sets subId to the
    // program address ("0x" + 8 upper-case hex digits) and captures the stack trace.
    StructuredException_t(const char* file, int line, std::uint32_t code,
                          ExceptionPointers_t* pointers);
    StructuredException_t(const StructuredException_t&) = default;
    StructuredException_t& operator=(const StructuredException_t&) = default;
    ~StructuredException_t() override;

    std::uint32_t ExceptionCode() const noexcept { return exceptionCode; }
    // Module-relative 32-bit offset of the faulting instruction (see docs/errors.md).
    std::uint32_t ProgramAddress() const noexcept { return programAddress; }
    // Valid only while the translator runs; never use it after the throw.
    ExceptionPointers_t* ExceptionPointers() const noexcept { return exceptionPointers; }

private:
    std::uint32_t exceptionCode;
    ExceptionPointers_t* exceptionPointers;
    std::uint32_t programAddress;
};

// Makes TranslateStructuredException the calling thread's translator and returns the
// previous one (null the first time). Call it first thing in every thread that runs
// program code; a thread without a translator dies of a fault the system's way.
Translator_t InstallStructuredExceptionTranslator();

// Constructs a StructuredException_t for the fault and throws it. Never returns.
[[noreturn]] void TranslateStructuredException(std::uint32_t code, ExceptionPointers_t* pointers);

}  // namespace win
