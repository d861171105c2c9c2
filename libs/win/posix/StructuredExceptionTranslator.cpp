// The structured-exception translator over POSIX signals (x86-64 Linux).
//
// One process-wide handler serves SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGTRAP on a
// per-thread alternate stack (so a stack overflow can be reported too). In a thread that
// installed a translator, a fault raised by the processor is described as a Windows
// exception record and handed to the translator, which throws from the handler: the code
// is built with -fnon-call-exceptions, so the exception unwinds through the signal frame
// into the faulting function. Faults in other threads, and signals sent by kill() and the
// like, go to whatever handler was there before (the system's default, or a sanitizer's).

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <mutex>

#include "glo/Here.h"
#include "win/StructuredException.h"

namespace win {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr std::size_t kSignalCount = std::size(kSignals);

// Room for composing and throwing the exception, sanitizer-instrumented frames included.
constexpr std::size_t kAltStackSize = 256 * 1024;

// A fault this far below the lowest usable stack address, while the stack pointer is
// within kStackSlack of it, is a stack overflow.
constexpr std::uintptr_t kGuardReach = 1024 * 1024;
constexpr std::uintptr_t kStackSlack = 64 * 1024;

// The calling thread's translator and stack bounds. Plain values: the handler reads them.
thread_local Translator_t threadTranslator = nullptr;
thread_local std::uintptr_t stackLow = 0;
thread_local std::uintptr_t stackHigh = 0;

// The thread's alternate signal stack, kept for the thread's life. At thread exit the
// stack that was there before (a sanitizer's, say) is put back before this one is freed.
class AltStack_t {
public:
    AltStack_t() = default;
    AltStack_t(const AltStack_t&) = delete;
    AltStack_t& operator=(const AltStack_t&) = delete;
    ~AltStack_t() {
        if (base != nullptr) {
            sigaltstack(&previous, nullptr);
            munmap(base, total);
        }
    }

    void Ensure() {
        if (base != nullptr) {
            return;
        }
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        total = kAltStackSize + page;
        void* mem =
            mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mem == MAP_FAILED) {
            return;  // Faults then run on the thread's own stack; only overflow suffers.
        }
        // The lowest page guards against overflowing the alternate stack itself.
        mprotect(mem, page, PROT_NONE);
        stack_t ss{};
        ss.ss_sp = static_cast<char*>(mem) + page;
        ss.ss_size = kAltStackSize;
        ss.ss_flags = 0;
        if (sigaltstack(&ss, &previous) != 0) {
            munmap(mem, total);
            return;
        }
        if (previous.ss_flags & SS_DISABLE) {
            previous = stack_t{};
            previous.ss_flags = SS_DISABLE;
        }
        base = mem;
    }

private:
    void* base = nullptr;
    std::size_t total = 0;
    stack_t previous{};
};

thread_local AltStack_t altStack;

// The C library's own sigaction. Sanitizer runtimes wrap sigaction and run the handler
// inside frames of their own, which a throw from the handler would skip (ThreadSanitizer
// then believes the thread never left the handler). Installing through the C library
// directly lets the kernel call our handler, so the throw unwinds only through the
// signal frame.
using SigAction_t = int (*)(int, const struct sigaction*, struct sigaction*);

SigAction_t SystemSigAction() {
    static const SigAction_t function = [] {
        void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
        void* symbol = libc != nullptr ? dlsym(libc, "sigaction") : nullptr;
        return symbol != nullptr ? reinterpret_cast<SigAction_t>(symbol) : &::sigaction;
    }();
    return function;
}

std::mutex installLock;
struct sigaction previousActions[kSignalCount];

std::size_t SignalIndex(int sig) {
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] == sig) {
            return i;
        }
    }
    return kSignalCount;
}

std::uintptr_t Register(const ucontext_t* uc, int reg) {
    return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[reg]);
}

bool IsStackOverflow(std::uintptr_t dataAddress, std::uintptr_t sp) {
    if (stackLow == 0) {
        return false;
    }
    return dataAddress < stackLow + kStackSlack && dataAddress + kGuardReach >= stackLow &&
           sp < stackLow + kStackSlack && sp + kGuardReach >= stackLow;
}

// True when the instruction at `pc` may run only in kernel mode. The processor raises a
// general-protection fault for these, which Linux reports as SIGSEGV with SI_KERNEL, the
// same as for a non-canonical data address.
bool IsPrivilegedInstruction(const unsigned char* pc) {
    std::size_t i = 0;
    // Legacy prefixes, then a REX prefix.
    while (i < 4 &&
           (pc[i] == 0x66 || pc[i] == 0x67 || pc[i] == 0xF2 || pc[i] == 0xF3 || pc[i] == 0x2E ||
            pc[i] == 0x3E || pc[i] == 0x26 || pc[i] == 0x36 || pc[i] == 0x64 || pc[i] == 0x65)) {
        ++i;
    }
    if ((pc[i] & 0xF0) == 0x40) {
        ++i;
    }
    const unsigned char op = pc[i];
    if (op == 0xF4 || op == 0xFA || op == 0xFB ||                    // hlt, cli, sti
        (op >= 0xE4 && op <= 0xE7) || (op >= 0xEC && op <= 0xEF) ||  // in, out
        (op >= 0x6C && op <= 0x6F)) {                                // ins, outs
        return true;
    }
    if (op != 0x0F) {
        return false;
    }
    const unsigned char op2 = pc[i + 1];
    const unsigned reg = (pc[i + 2] >> 3) & 7;
    switch (op2) {
        case 0x06:  // clts
        case 0x08:  // invd
        case 0x09:  // wbinvd
        case 0x30:  // wrmsr
        case 0x32:  // rdmsr
        case 0x20:  // mov from control register
        case 0x21:  // mov from debug register
        case 0x22:  // mov to control register
        case 0x23:  // mov to debug register
            return true;
        case 0x00:  // lldt, ltr
            return reg == 2 || reg == 3;
        case 0x01:  // lgdt, lidt, lmsw, invlpg
            return reg == 2 || reg == 3 || reg == 6 || reg == 7;
        default:
            return false;
    }
}

// The Windows code of a SIGFPE.
std::uint32_t FloatingPointCode(int code) {
    switch (code) {
        case FPE_INTDIV:
            return kExceptionIntDivideByZero;
        case FPE_INTOVF:
            return kExceptionIntOverflow;
        case FPE_FLTDIV:
            return kExceptionFltDivideByZero;
        case FPE_FLTOVF:
            return kExceptionFltOverflow;
        case FPE_FLTUND:
            return kExceptionFltUnderflow;
        case FPE_FLTRES:
            return kExceptionFltInexactResult;
        case FPE_FLTSUB:
            return kExceptionArrayBoundsExceeded;
        default:
            return kExceptionFltInvalidOperation;
    }
}

// A SIGSEGV: a privileged instruction, a stack overflow or an access violation with the
// kind of access and the data address.
void DescribeSegmentationFault(const siginfo_t* info, const ucontext_t* uc,
                               ExceptionRecord_t& record) {
    if (info->si_code == SI_KERNEL &&
        IsPrivilegedInstruction(static_cast<const unsigned char*>(record.exceptionAddress))) {
        record.exceptionCode = kExceptionPrivilegedInstruction;
        return;
    }
    // A general-protection fault (a non-canonical address) gives no data address; it is
    // reported as all ones.
    const auto data = info->si_code == SI_KERNEL ? ~std::uintptr_t{0}
                                                 : reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (IsStackOverflow(data, Register(uc, REG_RSP))) {
        record.exceptionCode = kExceptionStackOverflow;
        return;
    }
    // Page-fault error code: bit 1 a write, bit 4 an instruction fetch.
    const std::uintptr_t err = Register(uc, REG_ERR);
    record.exceptionCode = kExceptionAccessViolation;
    record.numberParameters = 2;
    record.exceptionInformation[0] = (err & 0x10)  ? kAccessExecute
                                     : (err & 0x2) ? kAccessWrite
                                                   : kAccessRead;
    record.exceptionInformation[1] = data;
}

// Fills the Windows exception record for one processor fault.
void Describe(int sig, const siginfo_t* info, const ucontext_t* uc, ExceptionRecord_t& record) {
    record.exceptionAddress = reinterpret_cast<const void*>(Register(uc, REG_RIP));
    switch (sig) {
        case SIGSEGV:
            DescribeSegmentationFault(info, uc, record);
            break;
        case SIGBUS:
            record.exceptionCode = info->si_code == BUS_ADRALN ? kExceptionDatatypeMisalignment
                                                               : kExceptionInPageError;
            break;
        case SIGFPE:
            record.exceptionCode = FloatingPointCode(info->si_code);
            break;
        case SIGILL:
            record.exceptionCode = (info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG)
                                       ? kExceptionPrivilegedInstruction
                                       : kExceptionIllegalInstruction;
            break;
        case SIGTRAP:
            if (info->si_code == TRAP_TRACE) {
                record.exceptionCode = kExceptionSingleStep;
            } else {
                record.exceptionCode = kExceptionBreakpoint;
                // The processor reports the instruction after an int3; name the int3 itself.
                const auto* pc = static_cast<const unsigned char*>(record.exceptionAddress);
                if (info->si_code == SI_KERNEL && pc[-1] == 0xCC) {
                    record.exceptionAddress = pc - 1;
                }
            }
            break;
        default:
            record.exceptionCode = kExceptionNoncontinuable;
            break;
    }
}

bool InsideModule(std::uintptr_t address) {
    Dl_info info{};
    return address != 0 && dladdr(reinterpret_cast<const void*>(address), &info) != 0 &&
           info.dli_fbase != nullptr;
}

// A call through a bad function pointer leaves the program counter where no code is, and
// nothing can be unwound from there. Makes the fault appear at the call instead: the
// return address is on top of the stack.
void MoveFaultToCallSite(ucontext_t* uc) {
    const std::uintptr_t pc = Register(uc, REG_RIP);
    if (InsideModule(pc)) {
        return;
    }
    const std::uintptr_t sp = Register(uc, REG_RSP);
    // Read the top of the stack only when the stack pointer lies in the thread's stack.
    if (sp % 8 != 0 || sp < stackLow || sp + sizeof(std::uintptr_t) > stackHigh) {
        return;
    }
    std::uintptr_t ret = 0;
    std::memcpy(&ret, reinterpret_cast<const void*>(sp), sizeof ret);
    if (!InsideModule(ret)) {
        return;
    }
    // Inside the call instruction, so the call site's cleanups and handlers apply.
    uc->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(ret - 1);
    uc->uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(sp + 8);
}

// Hands the signal to the handler that was there before ours, as the system would have.
void PassOn(int sig, siginfo_t* info, void* uc) {
    const std::size_t i = SignalIndex(sig);
    const struct sigaction& prev = previousActions[i < kSignalCount ? i : 0];
    if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction != nullptr) {
        prev.sa_sigaction(sig, info, uc);
        return;
    }
    if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler != nullptr) {
        prev.sa_handler(sig);
        return;
    }
    // Default action: a processor fault re-executes and kills the process; a sent signal
    // stays pending until the handler returns, then does the same.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    SystemSigAction()(sig, &fallback, nullptr);
    if (info == nullptr || info->si_code <= 0) {
        syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), sig);
    }
}

void Handler(int sig, siginfo_t* info, void* ucv) {
    const Translator_t translator = threadTranslator;
    // Only faults raised by the processor (si_code > 0) are synchronous with the code.
    if (translator == nullptr || info == nullptr || info->si_code <= 0 || ucv == nullptr) {
        PassOn(sig, info, ucv);
        return;
    }
    auto* uc = static_cast<ucontext_t*>(ucv);
    ExceptionRecord_t record;
    Describe(sig, info, uc, record);
    if (record.exceptionCode == kExceptionAccessViolation) {
        MoveFaultToCallSite(uc);
    }
    ExceptionPointers_t pointers;
    pointers.exceptionRecord = &record;
    pointers.contextRecord = uc;
    pointers.signalInfo = info;
    translator(record.exceptionCode, &pointers);
    // A translator that returns leaves the fault unhandled.
    PassOn(sig, info, ucv);
}

// Puts our handler in place for every fault signal, keeping what was there before. Run
// at each install, so a handler another component set up since is chained, not lost.
void InstallHandlers() {
    const SigAction_t install = SystemSigAction();
    const std::lock_guard<std::mutex> hold(installLock);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        struct sigaction current {};
        if (install(kSignals[i], nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
            current.sa_sigaction == &Handler) {
            continue;
        }
        struct sigaction action {};
        action.sa_sigaction = &Handler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        install(kSignals[i], &action, &previousActions[i]);
    }
}

void RecordStackBounds() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) {
        return;
    }
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
        stackLow = reinterpret_cast<std::uintptr_t>(addr);
        stackHigh = stackLow + size;
    }
    pthread_attr_destroy(&attr);
}

}  // namespace

Translator_t InstallStructuredExceptionTranslator() {
    altStack.Ensure();
    if (stackLow == 0) {
        RecordStackBounds();
    }
    InstallHandlers();
    const Translator_t previous = threadTranslator;
    threadTranslator = &TranslateStructuredException;
    return previous;
}

void TranslateStructuredException(std::uint32_t code, ExceptionPointers_t* pointers) {
    StructuredException_t error(GLO_HERE, code, pointers);
    // The handler never returns, so the kernel never restores the signal mask: unblock
    // the signal here, or the next fault in this thread would kill the process.
    if (pointers != nullptr && pointers->signalInfo != nullptr) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, static_cast<const siginfo_t*>(pointers->signalInfo)->si_signo);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
    throw error;
}

}  // namespace win
