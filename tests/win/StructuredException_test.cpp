/*
 * Tests win::StructuredException_t, which turns a fault described by an exception record into a
 * glo::Exception_t carrying a message, a sub id with the program address, the exception code and a
 * stack trace. It also tests the per-thread translator that turns real faults into such throws.
 * The first tests build records by hand and compare the messages with a table. The stack tests
 * bound the frame-pointer walk. The remaining tests fault on purpose in a worker thread that
 * installed the translator, using a PROT_NONE page, integer division by zero, special instructions
 * and endless recursion. FaultsInThread copies each caught exception into a Fault_t for checking.
 */
#include "win/StructuredException.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "glo/StackWalk.h"
#include "win/StackTrace.h"

namespace {

// Formats v as eight upper-case hex digits with leading zeros, the form program addresses take in
// messages and sub ids. For example, 0x401234 becomes "00401234".
std::string Hex8(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

// Formats v in lower-case hex without padding, the form data addresses take. For example,
// 0xdeadbeef0 becomes "deadbeef0".
std::string LowerHex(std::uintptr_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lx", static_cast<unsigned long>(v));
    return buf;
}

// ---- Messages composed from an exception record --------------------------------------

TEST(StructuredException, MessageTable) {
    struct Case {
        std::uint32_t code;
        // kind becomes the first information parameter. The access-violation rows show 0 reported
        // as a read and both 1 and 8 reported as writes.
        std::uintptr_t kind;
        const char* message;
    };
    // Codes not listed fall back to "Exception: 0x" followed by the code in upper-case hex without
    // padding. For example, 0x1 gives "Exception: 0x1".
    const Case cases[] = {
        {0xC0000005u, 0,
         "Read access violation at data address 0xdeadbeef0,\nprogram address 0x00401234."},
        {0xC0000005u, 1,
         "Write access violation at data address 0xdeadbeef0,\nprogram address 0x00401234."},
        // Execution is reported as a write.
        {0xC0000005u, 8,
         "Write access violation at data address 0xdeadbeef0,\nprogram address 0x00401234."},
        {0xC0000094u, 0, "Integer divide by zero at program address 0x00401234."},
        {0xC00000FDu, 0, "Stack overflow at program address 0x00401234."},
        {0x80000001u, 0, "Guard page at program address 0x00401234."},
        {0x80000002u, 0, "Data type misalignment at program address 0x00401234."},
        {0x80000003u, 0, "Breakpoint at program address 0x00401234."},
        {0x80000004u, 0, "Single step at program address 0x00401234."},
        {0xC0000006u, 0, "In page error at program address 0x00401234."},
        {0xC0000008u, 0, "Invalid handle at program address 0x00401234."},
        {0xC000001Du, 0, "Illegal instruction at program address 0x00401234."},
        {0xC0000025u, 0, "Non-continuable exception at program address 0x00401234."},
        {0xC0000026u, 0, "Invalid disposition at program address 0x00401234."},
        {0xC000008Cu, 0, "Array bounds exceeded at program address 0x00401234."},
        {0xC000008Du, 0, "Float denormal operand at program address 0x00401234."},
        {0xC000008Eu, 0, "Float divide by zero at program address 0x00401234."},
        {0xC000008Fu, 0, "Float inexact result at program address 0x00401234."},
        {0xC0000090u, 0, "Float invalid operation at program address 0x00401234."},
        {0xC0000091u, 0, "Float overflow at program address 0x00401234."},
        {0xC0000092u, 0, "Float stack check at program address 0x00401234."},
        {0xC0000093u, 0, "Float underflow at program address 0x00401234."},
        {0xC0000095u, 0, "Integer overflow at program address 0x00401234."},
        {0xC0000096u, 0, "Privileged instruction at program address 0x00401234."},
        {0xC0000409u, 0, "Exception: 0xC0000409 at program address 0x00401234."},
        {0xE06D7363u, 0, "Exception: 0xE06D7363 at program address 0x00401234."},
        {0x1u, 0, "Exception: 0x1 at program address 0x00401234."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex8(c.code));
        win::ExceptionRecord_t record;
        // Only the code, the address, two parameters and the record pointer are filled in. The
        // processor context stays default, which is why the trace comes from the constructor's own
        // stack.
        record.exceptionCode = c.code;
        // Outside every module, so the address is kept as it is.
        record.exceptionAddress = reinterpret_cast<const void*>(std::uintptr_t{0x401234});
        record.numberParameters = 2;
        record.exceptionInformation[0] = c.kind;
        record.exceptionInformation[1] = 0xdeadbeef0;
        win::ExceptionPointers_t pointers;
        pointers.exceptionRecord = &record;

        const win::StructuredException_t e(GLO_HERE, c.code, &pointers);
        EXPECT_STREQ(c.message, e.what());
        // The sub id is the program address as "0x" and eight hex digits, and ProgramAddress gives
        // the same address as a number.
        EXPECT_EQ("0x00401234", e.SubId());
        EXPECT_EQ(0x401234u, e.ProgramAddress());
        EXPECT_EQ(c.code, e.ExceptionCode());
        EXPECT_EQ(&pointers, e.ExceptionPointers());
        // No processor state: the frame-pointer walk of the constructor's own stack.
        EXPECT_FALSE(e.StackTrace().empty());
        EXPECT_LE(e.StackTrace().size(), glo::kMaxStackTrace);
    }
}

TEST(StructuredException, WithoutARecordTheAddressIsZero) {
    const win::StructuredException_t e(GLO_HERE, 0xC0000005u, nullptr);
    // With no pointers there is no record, so both addresses print as zero, and the access
    // violation is reported as a read.
    EXPECT_STREQ("Read access violation at data address 0x0,\nprogram address 0x00000000.",
                 e.what());
    EXPECT_EQ("0x00000000", e.SubId());
}

TEST(StructuredException, ThrownCopyKeepsEveryField) {
    win::ExceptionRecord_t record;
    record.exceptionAddress = reinterpret_cast<const void*>(std::uintptr_t{0xABC});
    win::ExceptionPointers_t pointers;
    pointers.exceptionRecord = &record;
    const win::StructuredException_t original(GLO_HERE, 0xC0000094u, &pointers);
    try {
        // Throwing copies the object. Catching it as glo::Exception_t checks that the copy keeps
        // every base-class field, down to the stack trace.
        throw original;
    } catch (const glo::Exception_t& e) {
        EXPECT_EQ(original.SourceFile(), e.SourceFile());
        EXPECT_EQ(original.SourceLine(), e.SourceLine());
        EXPECT_STREQ(original.what(), e.what());
        EXPECT_EQ(original.SubId(), e.SubId());
        EXPECT_EQ(original.StackTrace(), e.StackTrace());
    }
}

// ---- Stack walks ---------------------------------------------------------------------

__attribute__((noinline)) std::size_t WalkAtDepth(int depth) {
    // Each level adds one frame before the walk, so depth controls how many frames the walk can
    // find.
    if (depth > 0) {
        const std::size_t n = WalkAtDepth(depth - 1);
        asm volatile("" ::: "memory");  // keep the recursion out of tail position
        return n;
    }
    // The trace is built with prior content, which the walk is expected to replace.
    glo::StackTrace_t trace(3, 7);
    win::WalkFramePointers(trace);
    return trace.size();
}

TEST(StackTrace, WalksAreBoundedAndNeedProcessorState) {
    EXPECT_GE(WalkAtDepth(2), 3u);
    // At depth 80 there are more frames than the cap allows, so the walk must stop at exactly
    // kMaxStackTrace.
    EXPECT_EQ(glo::kMaxStackTrace, WalkAtDepth(80));

    glo::StackTrace_t trace(5, 1);
    // Without pointers, or with pointers that carry no context, CaptureStackTrace leaves the trace
    // empty, whatever it held before.
    win::CaptureStackTrace(nullptr, trace);
    EXPECT_TRUE(trace.empty());
    win::ExceptionPointers_t noContext;
    win::CaptureStackTrace(&noContext, trace);
    EXPECT_TRUE(trace.empty());
}

// ---- Hardware faults in a thread with the translator --------------------------------

struct Fault_t {
    bool caught = false;
    std::uint32_t code = 0;
    std::string message;
    std::string subId;
    std::uint32_t programAddress = 0;
    glo::StackTrace_t trace;
};

// Runs `body` in a new thread that installed the translator; waits at most 30 seconds.
std::vector<Fault_t> FaultsInThread(const std::function<void()>& body, int times = 1) {
    // The promise is shared with the worker so that it outlives this call if the worker is
    // detached after a timeout and sets it later.
    auto result = std::make_shared<std::promise<std::vector<Fault_t>>>();
    auto future = result->get_future();
    std::thread worker([result, body, times] {
        // The translator is installed per thread, so it runs inside the worker before any body
        // call.
        win::InstallStructuredExceptionTranslator();
        std::vector<Fault_t> faults;
        for (int i = 0; i < times; ++i) {
            Fault_t fault;
            // Each round catches its own fault, so one thread can fault again and again. A round
            // that does not fault records caught as false.
            try {
                body();
            } catch (const win::StructuredException_t& e) {
                // Every field is copied out while e is still alive.
                fault = {true,      e.ExceptionCode(),  e.what(),
                         e.SubId(), e.ProgramAddress(), e.StackTrace()};
            }
            faults.push_back(fault);
        }
        result->set_value(faults);
    });
    // On timeout the thread is detached so the test does not hang in join. The empty result then
    // fails the callers' size checks.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        worker.detach();
        ADD_FAILURE() << "fault thread did not finish";
        return {};
    }
    worker.join();
    return future.get();
}

// A page nobody may touch.
class ForbiddenPage_t {
public:
    // The page is mapped with PROT_NONE, so any read, write or jump into it faults. Its size comes
    // from sysconf, and the destructor unmaps it.
    ForbiddenPage_t()
        : size(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))),
          page(mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
    ~ForbiddenPage_t() { munmap(page, size); }
    ForbiddenPage_t(const ForbiddenPage_t&) = delete;
    ForbiddenPage_t& operator=(const ForbiddenPage_t&) = delete;
    // The pointer is volatile so the compiler keeps each access, and the fault really happens.
    volatile int* Int() const { return static_cast<volatile int*>(page); }
    std::uintptr_t Address() const { return reinterpret_cast<std::uintptr_t>(page); }

private:
    std::size_t size;
    void* page;
};

// Both variables are volatile so the divisor is unknown at compile time and the division and its
// result are not removed.
volatile int zero = 0;
volatile int sink = 0;

// no_sanitize keeps the sanitizer from reporting the division itself, so the hardware trap occurs.
__attribute__((noinline, no_sanitize("integer-divide-by-zero"))) void DivideByZero() {
    volatile int numerator = 7;
    sink = numerator / zero;
}

// noinline keeps the faulting access in its own frame, away from the lambda that calls it.
__attribute__((noinline)) void ReadFrom(volatile int* p) {
    sink = *p;
}
__attribute__((noinline)) void WriteTo(volatile int* p) {
    *p = 1;
}

void ExpectWellFormed(const Fault_t& fault) {
    ASSERT_TRUE(fault.caught);
    // programAddress holds 32 bits, so the expected sub id is "0x" followed by its eight-digit
    // form.
    EXPECT_EQ("0x" + Hex8(fault.programAddress), fault.subId);
    ASSERT_FALSE(fault.trace.empty());
    EXPECT_LE(fault.trace.size(), glo::kMaxStackTrace);
}

TEST(StructuredException, IntegerDivisionByZero) {
    const auto faults = FaultsInThread(DivideByZero);
    ASSERT_EQ(1u, faults.size());
    ExpectWellFormed(faults[0]);
    EXPECT_EQ(0xC0000094u, faults[0].code);
    EXPECT_EQ("Integer divide by zero at program address 0x" + Hex8(faults[0].programAddress) + ".",
              faults[0].message);
    // The trace starts at the faulting instruction.
    EXPECT_EQ(faults[0].programAddress, faults[0].trace[0]);
}

TEST(StructuredException, ReadAndWriteThroughABadPointer) {
    const ForbiddenPage_t page;
    const auto reads = FaultsInThread([&] { ReadFrom(page.Int()); });
    // Int() + 1 lies 4 bytes into the page. The write message must show page + 4, which proves the
    // data address is the faulting byte and not the page base.
    const auto writes = FaultsInThread([&] { WriteTo(page.Int() + 1); });
    ASSERT_EQ(1u, reads.size());
    ASSERT_EQ(1u, writes.size());
    ExpectWellFormed(reads[0]);
    ExpectWellFormed(writes[0]);
    EXPECT_EQ(0xC0000005u, reads[0].code);
    EXPECT_EQ("Read access violation at data address 0x" + LowerHex(page.Address()) +
                  ",\nprogram address 0x" + Hex8(reads[0].programAddress) + ".",
              reads[0].message);
    EXPECT_EQ("Write access violation at data address 0x" + LowerHex(page.Address() + 4) +
                  ",\nprogram address 0x" + Hex8(writes[0].programAddress) + ".",
              writes[0].message);
    EXPECT_EQ(reads[0].programAddress, reads[0].trace[0]);
}

TEST(StructuredException, FaultsKeepArrivingInTheSameThread) {
    const ForbiddenPage_t page;
    int round = 0;
    // round is captured by reference and advances on each call, so six calls run division, read
    // and write twice over. The expected codes therefore repeat every three.
    const auto faults = FaultsInThread(
        [&] {
            switch (round++ % 3) {
                case 0:
                    DivideByZero();
                    break;
                case 1:
                    ReadFrom(page.Int());
                    break;
                default:
                    WriteTo(page.Int());
                    break;
            }
        },
        6);
    ASSERT_EQ(6u, faults.size());
    const std::uint32_t expected[] = {0xC0000094u, 0xC0000005u, 0xC0000005u};
    for (std::size_t i = 0; i < faults.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectWellFormed(faults[i]);
        EXPECT_EQ(expected[i % 3], faults[i].code);
    }
}

__attribute__((noinline)) void CallThrough(void (*function)()) {
    function();
    // The empty asm keeps the call out of tail position, so CallThrough keeps a frame of its own.
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void Breakpoint() {
    // int3, ud2 and hlt are each expected to fault in user mode, as a breakpoint, an illegal
    // instruction and a privileged instruction.
    asm volatile("int3");
}
__attribute__((noinline)) void IllegalInstruction() {
    asm volatile("ud2");
}
__attribute__((noinline)) void Privileged() {
    asm volatile("hlt");
}

TEST(StructuredException, OtherFaults) {
    const ForbiddenPage_t page;
    struct Case {
        const char* name;
        std::function<void()> body;
        std::uint32_t code;
        std::string prefix;
    };
    const Case cases[] = {
        // Execution is reported as a write at the data address; the exception is thrown
        // from the call site.
        {"call through a bad pointer",
         [&] { CallThrough(reinterpret_cast<void (*)()>(page.Address())); }, 0xC0000005u,
         "Write access violation at data address 0x" + LowerHex(page.Address()) + ",\n"},
        // A non-canonical address gives no data address.
        {"non-canonical address",
         [] { ReadFrom(reinterpret_cast<volatile int*>(std::uintptr_t{0x8000000000000000})); },
         0xC0000005u, "Read access violation at data address 0xffffffffffffffff,\n"},
        {"int3", Breakpoint, 0x80000003u, "Breakpoint at "},
        {"ud2", IllegalInstruction, 0xC000001Du, "Illegal instruction at "},
        {"hlt", Privileged, 0xC0000096u, "Privileged instruction at "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto faults = FaultsInThread(c.body);
        ASSERT_EQ(1u, faults.size());
        ExpectWellFormed(faults[0]);
        EXPECT_EQ(c.code, faults[0].code);
        EXPECT_EQ(c.prefix + "program address 0x" + Hex8(faults[0].programAddress) + ".",
                  faults[0].message);
    }
}

// keepGoing is volatile and never cleared, so the compiler cannot drop the recursion, and Recurse
// ends only when the stack runs out.
volatile bool keepGoing = true;

// Recurses until the stack runs out.
__attribute__((noinline)) int Recurse(int depth) {
    // A 512-byte volatile frame makes each level use real stack space, so the overflow comes
    // quickly.
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return (keepGoing ? Recurse(depth + 1) : 0) + frame[0];
}

TEST(StructuredException, StackOverflow) {
#if defined(__SANITIZE_THREAD__)
    // Thread-sanitized functions all carry an unwind cleanup, and the overflow lands on a
    // prologue store the compiler does not treat as faulting: the throw cannot pass there.
    GTEST_SKIP() << "stack overflow cannot be unwound in a thread-sanitized build";
#endif
    const auto faults = FaultsInThread([] { sink = Recurse(0); });
    ASSERT_EQ(1u, faults.size());
    ExpectWellFormed(faults[0]);
    EXPECT_EQ(0xC00000FDu, faults[0].code);
    // The overflow leaves many thousands of frames, so the trace is expected to be full at the
    // cap.
    EXPECT_EQ(glo::kMaxStackTrace, faults[0].trace.size());
}

TEST(StructuredException, InstallReturnsThePreviousTranslator) {
    std::thread([] {
        // A fresh thread has no translator, so the first call returns null. The second returns
        // TranslateStructuredException, which shows installation is per thread.
        EXPECT_EQ(nullptr, win::InstallStructuredExceptionTranslator());
        EXPECT_EQ(&win::TranslateStructuredException, win::InstallStructuredExceptionTranslator());
    }).join();
}

TEST(StructuredExceptionDeathTest, ThreadsWithoutTheTranslatorDieOfFaults) {
    // The threadsafe style runs the death statement in a freshly started child, which this test
    // needs because it starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ForbiddenPage_t page;
    // The handler is in place for the process once any thread installed it.
    std::thread([] { win::InstallStructuredExceptionTranslator(); }).join();
    // The handler is now process-wide, but this thread never installed the translator, so the
    // fault must kill the process.
    EXPECT_DEATH(std::thread([&] { ReadFrom(page.Int()); }).join(), "");
    // A fault signal sent by another thread is not a fault of this one.
    EXPECT_DEATH(
        {
            win::InstallStructuredExceptionTranslator();
            try {
                // If this software-sent signal were turned into a throw, the catch would exit with
                // status 0 and EXPECT_DEATH would fail. Only dying of the signal passes.
                pthread_kill(pthread_self(), SIGSEGV);
            } catch (...) {
                std::_Exit(0);
            }
        },
        "");
}

}  // namespace
