/*
 * Simulates one NAND programmer's firmware inside the process. Control runs each driver request
 * under the board mutex, and Dispatch routes it. Vendor commands open a read or write request or
 * queue erase acknowledgements, and bulk transfers then move raw pages between the caller and the
 * CardFile_t at position_. Acquire and Release count handles: the first takes the programmer lock,
 * the configuration and the card, and the last drops them. Rule breaches are recorded in the card
 * as violations rather than refused. Under the timing model, transfers wait on wake_, which
 * AbortPipe and a power failure signal.
 */
#include "usb/sim/Board.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "bin/Byte.h"
#include "usb/card/CardGeometry.h"
#include "usb/device/DataCardDevice.h"
#include "usb/device/Driver.h"
#include "usb/device/EzUsbDevice.h"
#include "usb/device/ProgrammerList.h"
#include "win/Error.h"
#include "win/LastError.h"

namespace usb::sim {

Board_t::Board_t(const Bench_t& bench, unsigned number) : bench_(bench), number_(number) {}

Board_t::~Board_t() = default;

// Sets the thread's last error and returns false, so each failure path is one return Fail(...).
bool Board_t::Fail(std::uint32_t code) {
    win::SetLastError(code);
    return false;
}

bool Board_t::IsGone() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return gone_;
}

void Board_t::SetPowerGate(PowerGate_t gate) {
    std::lock_guard<std::mutex> guard(mutex_);
    powerGate_ = std::move(gate);
}

bool Board_t::IsHeld() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return handles_ > 0;
}

// Only the first handle loads anything; later ones just add to the count. The programmer lock is
// taken before the card is opened. Any throw from Load, TryLock or the card constructor unlocks
// again and reports an I/O error with detail.
bool Board_t::Acquire(std::string& detail) {
    std::lock_guard<std::mutex> guard(mutex_);
    const std::string name = ProgrammerDeviceName(number_);
    if (gone_) {
        return Fail(win::kErrorFileNotFound);
    }
    if (handles_ == 0) {
        if (!bench_.IsAttached(number_)) {
            return Fail(win::kErrorFileNotFound);
        }
        ProgrammerConfig_t config;
        try {
            config = bench_.Load(number_);
            long holder = 0;
            if (!lock_.TryLock(bench_.LockPath(number_), holder)) {
                detail = "The programmer " + name + " is in use by another process";
                if (holder > 0) {
                    detail += " (process " + std::to_string(holder) + ")";
                }
                detail += ".";
                return Fail(win::kErrorSharingViolation);
            }
            card_.reset();
            if (!config.Card.empty()) {
                card_ = std::make_unique<CardFile_t>(bench_.CardPath(config.Card), true);
            }
        } catch (const std::exception& e) {
            lock_.Unlock();
            detail = "The simulated programmer " + name + " cannot be used: " + e.what();
            return Fail(win::kErrorIoDevice);
        }
        // Cycle counts stay 0 when the card's maker and device are not in the geometry table, and
        // 0 turns the cycle checks in StartTransfer and EraseBlocks off.
        config_ = config;
        accessCycles_ = 0;
        eraseCycles_ = 0;
        if (card_) {
            const auto geometry = FindGeometry(card_->Design().Maker, card_->Design().Device);
            if (geometry.IsSet()) {
                accessCycles_ = geometry.Get().AccessCycles;
                eraseCycles_ = geometry.Get().EraseCycles;
            }
            page_.assign(card_->RawPageSize(), 0xFF);
        }
        noise_ = glo::SplitMix64_t(config_.Faults.Seed);
        ResetState();
    }
    ++handles_;
    return true;
}

void Board_t::Release() {
    std::lock_guard<std::mutex> guard(mutex_);
    // A Release without a matching Acquire is ignored. The last one drops the firmware state, the
    // card, the gate and the lock, but gone_ stays set for the process.
    if (handles_ > 0 && --handles_ == 0) {
        ResetState();
        card_.reset();
        powerGate_ = nullptr;
        lock_.Unlock();
    }
}

// Clears the open request and the queued acknowledgements. The card, nandFreeAt_ and the abort
// counts are kept, and no waiter is woken.
void Board_t::ResetState() {
    mode_ = Mode_t::Idle;
    requestValid_ = false;
    position_ = 0;
    pageFill_ = 0;
    pageLoaded_ = false;
    acks_.clear();
    ackOffset_ = 0;
}

// Called just before each page program and block erase. A failed answer sets gone_ and wakes every
// waiter, so transfers in WaitUntil fail with file-not-found and each later Control or Acquire
// fails at once. Without a gate it returns a value-initialized PowerState_t.
PowerState_t Board_t::PowerBefore() {
    if (!powerGate_) {
        return {};
    }
    const PowerState_t power = powerGate_();
    if (!power.Holds) {
        gone_ = true;
        wake_.notify_all();
    }
    return power;
}

void Board_t::Violate(Violation_t kind, std::uint32_t address, std::uint32_t value) {
    if (card_) {
        card_->AddViolation({kind, chip_, address, value});
    }
}

// Turns a chip-local page into a card page: with 4096 pages per chip, chip_ 1 and page 5 give
// 4101.
std::uint64_t Board_t::CardPage(std::uint64_t chipPage) const {
    return static_cast<std::uint64_t>(chip_) * card_->PagesPerChip() + chipPage;
}

// Counts whole microseconds at TransferKBps: 2112 bytes at 40000 KBps give 2112000 / 40000 = 52,
// and the fraction is dropped.
Board_t::Clock_t::duration Board_t::TransferTime(std::uint64_t bytes) const {
    if (!config_.Timing.Enabled) {
        return Clock_t::duration::zero();
    }
    return std::chrono::microseconds(bytes * 1000 / config_.Timing.TransferKBps);
}

// abortMark is the pipe's abort count taken when the transfer began; an AbortPipe since then, or
// gone_, releases the wait. wait_until unlocks mutex_ while it sleeps, which lets AbortPipe and
// other requests run in the meantime. It returns true only when the deadline passed without a
// release.
bool Board_t::WaitUntil(Lock_t& lock, unsigned pipe, std::uint64_t abortMark,
                        Clock_t::time_point deadline) {
    const auto released = [&] { return aborts_[pipe] != abortMark || gone_; };
    if (deadline <= Clock_t::now()) {
        return !released();  // already due: no need to sleep (or to enter the kernel) at all
    }
    return !wake_.wait_until(lock, deadline, released);
}

Board_t::Clock_t::time_point Board_t::OverlappedEnd(unsigned pipe, std::uint32_t pages,
                                                    std::uint32_t length,
                                                    Clock_t::time_point begun) {
    // pages counts the pages the chip worked on in this call; with none, only the bus time
    // applies. Otherwise the bus time is split evenly over those pages.
    if (pages == 0) {
        return begun + TransferTime(length);  // bytes of a page already read or not yet whole
    }
    // The firmware holds one page beside the one the chip works on: while the chip programs
    // page k-1 the bus brings page k, and while the bus sends page k-1 the chip reads page k.
    const auto bus = TransferTime(length) / pages;
    // Traced with 100 µs of bus and 300 µs of program per page, begun 0 and an idle chip: page 0
    // arrives at 100 and programs until 400. Page 1 arrives at 200 but waits for the chip until
    // 400 and ends at 700. The call returns at 200 and nandFreeAt_ becomes 700, which EndWrite and
    // the next operation wait for.
    if (pipe == kPipeOut) {
        const auto program = std::chrono::microseconds(config_.Timing.ProgramMicros);
        auto received = begun;  // page k is in the firmware's buffer
        auto started = begun;   // the chip took page k-1 from the buffer
        auto free = std::max(begun, nandFreeAt_);
        for (std::uint32_t k = 0; k < pages; ++k) {
            received = std::max(received, started) + bus;
            started = std::max(received, free);
            free = started + program;
        }
        nandFreeAt_ = free;
        return received;  // the last packet taken; the chip still programs the last page
    }
    // Traced with 300 µs of read and 100 µs of bus per page, begun 0, two pages: page 0 is loaded
    // at 300 and sent by 400. Page 1 is loaded at 600 and sent by 700, the returned time, with
    // nandFreeAt_ at 600. A load also waits, through sentBefore, until the page two before it has
    // left.
    const auto read = std::chrono::microseconds(config_.Timing.ReadMicros);
    auto loaded = std::max(begun, nandFreeAt_);  // page k is in the firmware's buffer
    auto sent = begun;                           // page k has left on the bus
    auto sentBefore = begun;                     // page k-1 has: its buffer is free again
    for (std::uint32_t k = 0; k < pages; ++k) {
        loaded = std::max(loaded, sentBefore) + read;
        sentBefore = sent;
        sent = std::max(sent, loaded) + bus;
    }
    nandFreeAt_ = loaded;
    return sent;
}

bool Board_t::FinishTransfer(Lock_t& lock, unsigned pipe, std::uint64_t abortMark,
                             std::uint32_t pages, std::uint32_t length, std::uint32_t& returned,
                             Clock_t::time_point begun) {
    if (config_.Timing.Enabled) {
        if (!WaitUntil(lock, pipe, abortMark, OverlappedEnd(pipe, pages, length, begun))) {
            return Fail(gone_ ? win::kErrorFileNotFound : win::kErrorOperationAborted);
        }
    }
    returned = length;
    return true;
}

bool Board_t::Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                      std::uint32_t outSize, std::uint32_t& returned) {
    // The lock spans the whole request, so requests from all handles run one at a time; the waits
    // in WaitUntil release it while they sleep.
    Lock_t lock(mutex_);
    returned = 0;
    if (gone_) {
        return Fail(win::kErrorFileNotFound);
    }
    try {
        return Dispatch(lock, code, in, inSize, out, outSize, returned);
    } catch (const std::exception&) {
        // The card file failed under the request: the device reports an I/O error.
        return Fail(win::kErrorIoDevice);
    }
}

// Pipe requests carry the pipe as a 32-bit value in `in`, checked to be 0 or 1 before it indexes
// aborts_. Both bulk directions use `out` as their data buffer, and a zero-length one may pass
// null.
bool Board_t::Dispatch(Lock_t& lock, std::uint32_t code, const void* in, std::uint32_t inSize,
                       void* out, std::uint32_t outSize, std::uint32_t& returned) {
    std::uint32_t pipe = 0;
    const bool pipeRequest =
        code == kIoctlBulkRead || code == kIoctlBulkWrite || code == kIoctlAbortPipe;
    if (pipeRequest) {
        if (inSize != sizeof pipe || in == nullptr) {
            return Fail(win::kErrorInvalidParameter);
        }
        std::memcpy(&pipe, in, sizeof pipe);
        if (pipe > 1) {
            return Fail(win::kErrorInvalidParameter);
        }
    }
    if ((code == kIoctlBulkRead || code == kIoctlBulkWrite) && outSize > 0 && out == nullptr) {
        return Fail(win::kErrorInvalidParameter);
    }
    switch (code) {
        case kIoctlBulkRead:
            if (pipe != kPipeIn) {
                return Fail(win::kErrorInvalidParameter);
            }
            return BulkRead(lock, static_cast<std::uint8_t*>(out), outSize, returned);
        case kIoctlBulkWrite:
            if (pipe != kPipeOut) {
                return Fail(win::kErrorInvalidParameter);
            }
            return BulkWrite(lock, static_cast<const std::uint8_t*>(out), outSize, returned);
        case kIoctlVendorRequest:
            if (inSize != ControlBlock_t::kSize || in == nullptr ||
                (outSize > 0 && out == nullptr)) {
                return Fail(win::kErrorInvalidParameter);
            }
            return Vendor(static_cast<const std::uint8_t*>(in), static_cast<std::uint8_t*>(out),
                          outSize);
        case kIoctlAbortPipe:
            // Raising the count releases each transfer on this pipe that took the older mark,
            // including one sleeping in WaitUntil. The firmware's request is left open.
            ++aborts_[pipe];
            wake_.notify_all();
            return true;
        case kIoctlResetDevice:
            ResetState();
            return true;
        default:
            return Fail(win::kErrorInvalidFunction);
    }
}

bool Board_t::BulkRead(Lock_t& lock, std::uint8_t* out, std::uint32_t length,
                       std::uint32_t& returned) {
    // Taken before any work, so the time model counts from the request's arrival and an abort
    // after this point fails this transfer.
    const auto begun = Clock_t::now();
    const std::uint64_t mark = aborts_[kPipeIn];
    // While acknowledgements are queued, they take the place of page data. The read waits for the
    // first one, then copies every ready one, splitting at the buffer's end: a 16-byte read with
    // two ready takes the first and 4 bytes of the second, leaving ackOffset_ at 4.
    if (!acks_.empty()) {
        // Acknowledgements: as many bytes as asked for and ready; a short transfer otherwise.
        if (!WaitUntil(lock, kPipeIn, mark, acks_.front().readyAt)) {
            return Fail(gone_ ? win::kErrorFileNotFound : win::kErrorOperationAborted);
        }
        const auto now = Clock_t::now();
        std::uint32_t done = 0;
        while (done < length && !acks_.empty() && acks_.front().readyAt <= now) {
            const std::uint32_t n = std::min<std::uint32_t>(length - done, kAckSize - ackOffset_);
            std::memcpy(out + done, acks_.front().bytes + ackOffset_, n);
            done += n;
            ackOffset_ += n;
            if (ackOffset_ == kAckSize) {
                acks_.pop_front();
                ackOffset_ = 0;
            }
        }
        returned = done;
        return true;
    }
    if (mode_ != Mode_t::Read || !card_) {
        Violate(Violation_t::Protocol, 0, length);
        return Fail(win::kErrorGenFailure);
    }
    // With 528-byte raw pages, a 1000-byte read takes one whole page straight into out, then loads
    // the next into page_ and sends 472 bytes of it. The next read sends the remaining 56 first.
    // position_ names the page in page_ until all of it has gone, then moves on.
    const std::uint32_t raw = card_->RawPageSize();
    std::uint32_t done = 0;
    std::uint32_t pages = 0;
    while (done < length) {
        if (pageLoaded_ && pageFill_ == raw) {
            ++position_;
            pageLoaded_ = false;
            pageFill_ = 0;
        }
        if (!pageLoaded_) {
            const std::uint32_t whole = (length - done) / raw;
            if (whole > 0) {
                ReadPagesInto(position_, whole, out + done);
                position_ += whole;
                done += whole * raw;
                pages += whole;
                continue;
            }
            ReadPagesInto(position_, 1, page_.data());
            pageLoaded_ = true;
            pageFill_ = 0;
            ++pages;
        }
        const std::uint32_t n = std::min(length - done, raw - pageFill_);
        std::memcpy(out + done, page_.data() + pageFill_, n);
        pageFill_ += n;
        done += n;
    }
    return FinishTransfer(lock, kPipeIn, mark, pages, length, returned, begun);
}

// With an invalid request, or a start past the chip's end, nothing is read and all count pages
// read as 0xFF. Otherwise the pages inside the chip come in one card call. Each page is counted
// against its block, and a factory bad block's page is overwritten with bytes from noise_.
void Board_t::ReadPagesInto(std::uint64_t chipPage, std::uint32_t count, std::uint8_t* out) {
    const std::uint32_t raw = card_->RawPageSize();
    const std::uint64_t perChip = card_->PagesPerChip();
    std::uint32_t inChip = 0;
    if (requestValid_ && chipPage < perChip) {
        inChip = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, perChip - chipPage));
    }
    if (inChip > 0) {
        card_->ReadPages(CardPage(chipPage), inChip, out);
    }
    for (std::uint32_t i = 0; i < inChip; ++i) {
        std::uint8_t* page = out + static_cast<std::size_t>(i) * raw;
        const std::uint32_t block = card_->BlockOfPage(CardPage(chipPage + i));
        card_->CountReads(block, 1);
        if (card_->IsBadBlock(block)) {
            // A bad block reads back whatever it likes.
            for (std::uint32_t k = 0; k < raw; ++k) {
                page[k] = static_cast<std::uint8_t>(noise_.Next());
            }
        }
    }
    // The part of a transfer that runs past the chip's end reads as erased.
    std::memset(out + static_cast<std::size_t>(inChip) * raw, 0xFF,
                static_cast<std::size_t>(count - inChip) * raw);
}

// Whole pages that arrive with no partial page held are programmed straight from the caller. Other
// bytes collect in page_, which is programmed once full. With 100 bytes held and 528-byte pages, a
// 2000-byte write first fills page_ with 428 bytes, programs two whole pages directly and holds
// the last 516.
bool Board_t::BulkWrite(Lock_t& lock, const std::uint8_t* in, std::uint32_t length,
                        std::uint32_t& returned) {
    const auto begun = Clock_t::now();
    const std::uint64_t mark = aborts_[kPipeOut];
    if (mode_ != Mode_t::Write || !card_) {
        Violate(Violation_t::Protocol, 0, length);
        return Fail(win::kErrorGenFailure);
    }
    const std::uint32_t raw = card_->RawPageSize();
    std::uint32_t done = 0;
    std::uint32_t pages = 0;
    while (done < length) {
        if (pageFill_ == 0 && length - done >= raw) {
            const std::uint32_t whole = (length - done) / raw;
            if (!ProgramPages(in + done, whole)) {
                return Fail(win::kErrorFileNotFound);
            }
            done += whole * raw;
            pages += whole;
            continue;
        }
        const std::uint32_t n = std::min(length - done, raw - pageFill_);
        std::memcpy(page_.data() + pageFill_, in + done, n);
        pageFill_ += n;
        done += n;
        if (pageFill_ == raw) {
            pageFill_ = 0;
            if (!ProgramPages(page_.data(), 1)) {
                return Fail(win::kErrorFileNotFound);
            }
            ++pages;
        }
    }
    return FinishTransfer(lock, kPipeOut, mark, pages, length, returned, begun);
}

// position_ advances for every page handled, dropped ones too, so the write keeps its place.
// Accepted pages gather into runs of consecutive card pages with consecutive data. Each dropped
// page flushes the run first, so a run never spans a gap. A page programmed twice is recorded but
// still programmed, its bits ANDed into the old ones.
bool Board_t::ProgramPages(const std::uint8_t* raw, std::uint32_t count) {
    const std::uint32_t rawSize = card_->RawPageSize();
    // Pages to store go to the card file in runs of consecutive pages.
    std::uint64_t runPage = 0;
    const std::uint8_t* runData = nullptr;
    std::uint32_t runCount = 0;
    const auto flush = [&] {
        if (runCount > 0) {
            card_->ProgramPages(runPage, runCount, runData);
            runCount = 0;
        }
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* data = raw + static_cast<std::size_t>(i) * rawSize;
        const std::uint32_t address =
            static_cast<std::uint32_t>(position_ * card_->Design().DataSize);
        if (!requestValid_ || position_ >= card_->PagesPerChip()) {
            flush();
            Violate(Violation_t::OutOfRange, address, 0);
            ++position_;
            continue;
        }
        const std::uint64_t page = CardPage(position_);
        const std::uint32_t block = card_->BlockOfPage(page);
        // The gate is asked before counting, so a page the power fails in is not counted and
        // position_ stays on it. With some share done, a good block's page is torn and marked
        // programmed. False then fails the write with file-not-found.
        const PowerState_t power = PowerBefore();
        if (!power.Holds) {
            flush();
            if (power.Done > 0 && !card_->IsBadBlock(block)) {
                card_->TearProgram(page, data, power.Done, power.Seed);
                card_->MarkProgrammed(page);
            }
            return false;
        }
        card_->CountPrograms(block, 1);
        ++position_;
        if (card_->IsBadBlock(block)) {
            flush();
            Violate(Violation_t::ProgramBadBlock, address, block);
            continue;  // a bad block keeps nothing
        }
        if (card_->IsProgrammed(page)) {
            Violate(Violation_t::ProgramTwice, address, 0);
        }
        card_->MarkProgrammed(page);
        if (runCount == 0) {
            runPage = page;
            runData = data;
        }
        ++runCount;
    }
    flush();
    return true;
}

namespace {

bool IsCommand(std::uint8_t request) {
    switch (request) {
        case kCmdStartRead:
        case kCmdEndRead:
        case kCmdEraseBlocks:
        case kCmdStartWrite:
        case kCmdEndWrite:
        case kCmdGetCardId:
        case kCmdGetDescription:
            return true;
        default:
            return false;
    }
}

// The payload of EraseBlocks.
struct EraseRequest_t {
    std::uint8_t chip;
    std::uint8_t cycles;
    std::uint32_t address;
    std::uint32_t count;
    std::uint32_t blockSize;

    // Reads the payload as chip at byte 0, cycles at byte 1, then big-endian address, block count
    // and block size at bytes 2, 6 and 10.
    static EraseRequest_t Parse(const std::uint8_t* payload) {
        return {payload[0], payload[1], bin::LoadBE<std::uint32_t>(payload + 2),
                bin::LoadBE<std::uint32_t>(payload + 6), bin::LoadBE<std::uint32_t>(payload + 10)};
    }
};

// Good blocks are erased in runs of consecutive blocks, each run in one step of the card
// file; a run ends at a bad block, at a power cut and at the end.
class EraseRun_t {
public:
    explicit EraseRun_t(CardFile_t& card) : card_(card) {}
    // Assumes each block directly follows the last one added; EraseBlocks flushes before any block
    // it skips, so that holds.
    void Add(std::uint32_t block) {
        if (count_ == 0) {
            first_ = block;
        }
        ++count_;
    }
    void Flush() {
        if (count_ > 0) {
            card_.EraseBlocks(first_, count_);
            count_ = 0;
        }
    }

private:
    CardFile_t& card_;
    std::uint32_t first_ = 0;
    std::uint32_t count_ = 0;
};

}  // namespace

// Checks in order: a vendor request to the device, then a known command (otherwise a stall,
// reported as a general failure), then a data direction that matches, where only GetCardId and
// GetDescription read from the device. Those two need no card; the rest do. The default case is
// EndWrite, the one command left.
bool Board_t::Vendor(const std::uint8_t* control, std::uint8_t* data, std::uint32_t length) {
    const ControlBlock_t c = ControlBlock_t::Parse(control);
    if (c.RequestType != ControlBlock_t::kVendor ||
        c.Recipient != ControlBlock_t::kRecipientDevice) {
        return Fail(win::kErrorInvalidParameter);
    }
    if (!IsCommand(c.Request)) {
        return Fail(win::kErrorGenFailure);  // the firmware stalls unknown requests
    }
    const bool fromDevice = c.Direction == ControlBlock_t::kFromDevice;
    const bool wantsFrom = c.Request == kCmdGetCardId || c.Request == kCmdGetDescription;
    if (fromDevice != wantsFrom) {
        return Fail(win::kErrorInvalidParameter);
    }
    if (wantsFrom) {
        return Query(c.Request, data, length);
    }
    if (!card_) {
        return Fail(win::kErrorNotReady);
    }
    switch (c.Request) {
        case kCmdStartRead:
            return StartTransfer(Mode_t::Read, data, length);
        case kCmdStartWrite:
            return StartTransfer(Mode_t::Write, data, length);
        case kCmdEraseBlocks:
            return EraseBlocks(data, length);
        case kCmdEndRead:
            EndTransfer(Mode_t::Read);
            return true;
        default:
            // The stream ends when the chip has programmed the last page it was given (at
            // most two page times from the last transfer's end).
            if (config_.Timing.Enabled) {
                std::this_thread::sleep_until(nandFreeAt_);
            }
            EndTransfer(Mode_t::Write);
            return true;
    }
}

// GetCardId needs exactly kCardIdSize bytes: maker, device, chip count and 1 in the first four,
// all zero without a card. GetDescription copies the configured text, cut to length or
// zero-padded, with no terminating zero when the text fills the buffer.
bool Board_t::Query(std::uint8_t request, std::uint8_t* data, std::uint32_t length) {
    if (request == kCmdGetCardId) {
        if (length != kCardIdSize) {
            return Fail(win::kErrorInvalidParameter);
        }
        std::memset(data, 0, length);
        if (card_) {
            data[0] = card_->Design().Maker;
            data[1] = card_->Design().Device;
            data[2] = card_->Design().ChipCount;
            data[3] = 1;
        }
        return true;
    }
    if (length > 0) {
        std::memset(data, 0, length);
        std::memcpy(data, config_.Description.data(),
                    std::min<std::size_t>(length, config_.Description.size()));
    }
    return true;
}

// Every check only records a violation, and the command still succeeds. The range checks clear
// requestValid_, so the request's reads return 0xFF and its writes are dropped. With 512-byte
// pages, address 1024 starts at chip page 2, while address 1000 is misaligned by 488.
bool Board_t::StartTransfer(Mode_t mode, const std::uint8_t* payload, std::uint32_t length) {
    if (length != kStartReadSize) {
        Violate(Violation_t::Protocol, 0, length);
        return Fail(win::kErrorInvalidParameter);
    }
    // A start while a request is open restarts the transfer: a caller that gave up on a
    // page after a failed check may leave its read open.
    ClosePartialWrite();
    const std::uint8_t chip = payload[0];
    const std::uint8_t cycles = payload[1];
    const std::uint32_t address = bin::LoadBE<std::uint32_t>(payload + 2);
    std::uint32_t pageLength = bin::LoadBE<std::uint32_t>(payload + 6);
    if (mode == Mode_t::Read) {
        pageLength &= ~kReadFlagClear;  // the read flag changes nothing here
    }
    const std::uint32_t dataSize = card_->Design().DataSize;
    mode_ = mode;
    chip_ = chip;
    requestValid_ = true;
    position_ = address / dataSize;
    pageFill_ = 0;
    pageLoaded_ = false;
    if (chip >= card_->Design().ChipCount) {
        Violate(Violation_t::OutOfRange, address, chip);
        requestValid_ = false;
    } else if (address % dataSize != 0) {
        Violate(Violation_t::Misaligned, address, address % dataSize);
        requestValid_ = false;
    } else if (position_ >= card_->PagesPerChip()) {
        Violate(Violation_t::OutOfRange, address, 0);
        requestValid_ = false;
    }
    if (pageLength != dataSize) {
        Violate(Violation_t::Misaligned, address, pageLength);
    }
    if (accessCycles_ != 0 && cycles != accessCycles_) {
        Violate(Violation_t::WrongCycles, address, cycles);
    }
    return true;
}

void Board_t::ClosePartialWrite() {
    if (mode_ == Mode_t::Write && pageFill_ > 0) {
        Violate(Violation_t::PartialPage,
                static_cast<std::uint32_t>(position_ * card_->Design().DataSize), pageFill_);
    }
    mode_ = Mode_t::Idle;
    requestValid_ = false;
    pageFill_ = 0;
    pageLoaded_ = false;
}

// For example, EndRead during a write with part of a page held drops those bytes with no
// violation, because mode_ is no longer Write when ClosePartialWrite looks.
void Board_t::EndTransfer(Mode_t mode) {
    // Ending a request that is not open records nothing, and still leaves none open.
    if (mode_ != mode) {
        mode_ = Mode_t::Idle;
    }
    ClosePartialWrite();
}

// A misaligned erase erases nothing and queues nothing. An out-of-range one is recorded, then only
// the blocks inside the chip are erased and acknowledged. chip_ is set so the violations name the
// erase's chip.
bool Board_t::EraseBlocks(const std::uint8_t* payload, std::uint32_t length) {
    if (length != kEraseBlocksSize) {
        Violate(Violation_t::Protocol, 0, length);
        return Fail(win::kErrorInvalidParameter);
    }
    ClosePartialWrite();  // an erase ends any open transfer
    const auto [chip, cycles, address, count, blockSize] = EraseRequest_t::Parse(payload);
    const CardDesign_t& design = card_->Design();
    const std::uint32_t blockBytes = design.PagesPerBlock * design.DataSize;
    chip_ = chip;
    // The check is on only when accessCycles_ is set, and it compares against eraseCycles_ from
    // the same geometry lookup.
    if (accessCycles_ != 0 && cycles != eraseCycles_) {
        Violate(Violation_t::WrongCycles, address, cycles);
    }
    if (blockSize != blockBytes || address % blockBytes != 0) {
        Violate(Violation_t::Misaligned, address, blockSize);
        return true;  // the chip erases nothing; no acknowledgement follows
    }
    // With 32 pages of 512 bytes, a block is 16384 bytes, so address 49152 starts at chip-local
    // block 3.
    const std::uint64_t first = address / blockBytes;
    if (chip >= design.ChipCount || first + count > design.BlocksPerChip) {
        Violate(Violation_t::OutOfRange, address, count);
    }
    // The chip erases once it has ended what it was doing.
    auto readyAt = std::max(Clock_t::now(), nandFreeAt_);
    EraseRun_t run(*card_);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (chip >= design.ChipCount || first + i >= design.BlocksPerChip) {
            break;
        }
        const std::uint32_t block =
            chip * design.BlocksPerChip + static_cast<std::uint32_t>(first + i);
        // A power failure flushes the blocks already accepted, tears this one unless it is factory
        // bad, and queues no acknowledgement for it.
        const PowerState_t power = PowerBefore();
        if (!power.Holds) {
            run.Flush();
            if (power.Done > 0 && !card_->IsBadBlock(block)) {
                card_->TearErase(block, power.Done, power.Seed);
            }
            return Fail(win::kErrorFileNotFound);
        }
        card_->CountErase(block);
        const bool failed = card_->IsBadBlock(block);
        if (failed) {
            // A factory bad block fails its erase, as real NAND reports in its status.
            run.Flush();
            Violate(Violation_t::EraseBadBlock,
                    static_cast<std::uint32_t>((first + i) * blockBytes), block);
        } else {
            run.Add(block);
        }
        // Blocks erase one after another from when the chip is free: at 2000 µs each, three
        // acknowledgements become ready 2, 4 and 6 ms after that point. With timing off, all are
        // ready at once.
        if (config_.Timing.Enabled) {
            readyAt += std::chrono::microseconds(config_.Timing.EraseMicros);
        }
        QueueEraseAck(failed, chip, i, readyAt);
    }
    run.Flush();
    nandFreeAt_ = readyAt;
    return true;
}

// Twelve bytes, each field a big-endian 32-bit value: the plain or failed signature, the chip, and
// the block's index within this erase, counted from 0.
void Board_t::QueueEraseAck(bool failed, std::uint8_t chip, std::uint32_t index,
                            Clock_t::time_point readyAt) {
    Ack_t ack{};
    bin::StoreBE<std::uint32_t>(ack.bytes, failed ? kAckFailedSignature : kAckSignature);
    bin::StoreBE<std::uint32_t>(ack.bytes + 4, chip);
    bin::StoreBE<std::uint32_t>(ack.bytes + 8, index);
    ack.readyAt = readyAt;
    acks_.push_back(ack);
}

}  // namespace usb::sim
