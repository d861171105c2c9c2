/*
 * Runs the firmware core against a NAND chip model whose pages come from a simulated programmer's
 * card file, behind the DeviceModel_t calls. The constructor sizes the chip model from the card's
 * design and copies the card's programmed and bad-block maps into it. The chip model reads pages
 * through PageOf, which caches them in touched_. After each firmware step, Commit writes the
 * changes back to the card and empties the cache. When paced, Charge and Pay turn the core's tick
 * counter into a wall-clock deadline and sleep against it; a mutex serialises the host's calls.
 */
#include "CoreModel.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "thr/WakeOnTime.h"

extern "C" {
#include "fw_core.h"
#include "host_hal.h"
}

namespace usbtest {

namespace {

// Set while a CoreModel_t exists, because the core and its host layer keep their state in static
// storage.
std::atomic<bool> gCoreInUse{false};

// Finds the smallest shift with 1 << shift >= value and insists it is exact. For example, 2048
// gives 11, while 3 stops at shift 2 (4 != 3) and throws. Zero also throws, since 1 << 0 is 1.
std::uint8_t Log2(std::uint64_t value) {
    std::uint8_t shift = 0;
    while ((std::uint64_t{1} << shift) < value) {
        ++shift;
    }
    if ((std::uint64_t{1} << shift) != value) {
        throw std::runtime_error("the card's sizes are not powers of two");
    }
    return shift;
}

}  // namespace

CoreModel_t::CoreModel_t(const usb::sim::Bench_t& bench, unsigned number,
                         std::optional<CorePace_t> pace)
    : pace_(pace) {
    // exchange both tests and sets the flag, so two constructors racing cannot both pass.
    if (gCoreInUse.exchange(true)) {
        throw std::runtime_error("the firmware core already stands behind another device");
    }
    // Any failure below clears the flag again, because the destructor will not run for a
    // half-built object.
    try {
        const auto config = bench.Load(number);
        if (config.Card.empty()) {
            throw std::runtime_error("programmer " + std::to_string(number) + " holds no card");
        }
        card_ = std::make_unique<usb::sim::CardFile_t>(bench.CardPath(config.Card), true);
        const auto& design = card_->Design();
        // The spare area must be exactly 1/32 of the data area (2048 data bytes need 64 spare
        // bytes), and the chips and the full page must fit the model's fixed limits.
        if (design.SpareSize * 32 != design.DataSize || design.ChipCount > NAND_MODEL_CHIPS ||
            design.DataSize + design.SpareSize > NAND_MODEL_PAGE_MAX) {
            throw std::runtime_error("the card's chips do not fit the NAND chip model");
        }
        nand_.maker = design.Maker;
        nand_.device = design.Device;
        nand_.chips = design.ChipCount;
        // The shifts are byte-address widths: with 2048-byte pages and 64 pages a block,
        // page_shift is 11 and block_shift is 17.
        nand_.page_shift = Log2(design.DataSize);
        nand_.block_shift = Log2(std::uint64_t{design.DataSize} * design.PagesPerBlock);
        nand_.chip_shift =
            Log2(std::uint64_t{design.DataSize} * design.PagesPerBlock * design.BlocksPerChip);
        // One byte per page and per block, with sizes taken from the model's own counts. The model
        // reads these arrays through the pointers set below, so they must not be resized
        // afterwards.
        programmed_.assign(nand_model_page_count(&nand_), 0);
        bad_.assign(nand_model_block_count(&nand_), 0);
        for (std::uint32_t page = 0; page < programmed_.size(); ++page) {
            programmed_[page] = card_->IsProgrammed(page) ? 1 : 0;
        }
        for (std::uint32_t block = 0; block < bad_.size(); ++block) {
            bad_[block] = card_->IsBadBlock(block) ? 1 : 0;
        }
        // The chip model calls back into this object for page contents.
        nand_.page_of = &CoreModel_t::PageOf;
        nand_.context = this;
        nand_.programmed = programmed_.data();
        nand_.bad = bad_.data();
        // Unpaced, the chip model keeps whatever operation times nand_ already holds.
        if (pace_) {
            nand_.read_ticks = pace_->ReadMicros;
            nand_.program_ticks = pace_->ProgramMicros;
            nand_.erase_ticks = pace_->EraseMicros;
        }
        nand_model_init(&nand_);
        host_hal_attach(&nand_);
        if (pace_) {
            host_hal_set_bus(pace_->TransferKBps);  // a kilobyte a second is a byte a tick
        }
        fw_init(512);
        // Flushes anything the firmware's start-up did to the chip, and sets the program and erase
        // baselines.
        Commit();
        // The deadline starts now, matched to the core's current tick, so only later ticks are
        // charged.
        due_ = Clock_t::now();
        charged_ = host_now();
    } catch (...) {
        gCoreInUse = false;
        throw;
    }
}

CoreModel_t::~CoreModel_t() {
    gCoreInUse = false;
}

// Loads a page from the card file the first time the chip model asks for it. Later requests return
// the same cached buffer until Commit clears touched_.
std::uint8_t* CoreModel_t::PageOf(void* self, std::uint32_t cardPage) {
    auto* me = static_cast<CoreModel_t*>(self);
    auto& bytes = me->touched_[cardPage];
    if (bytes.empty()) {
        bytes.resize(me->card_->RawPageSize());
        me->card_->ReadPages(cardPage, 1, bytes.data());
    }
    return bytes.data();
}

void CoreModel_t::Commit() {
    // Pages go to the card only when the model's program counter moved. A page qualifies if the
    // model marks it programmed and the card does not yet.
    if (nand_.programs != programs_) {
        for (const auto& [page, bytes] : touched_) {
            if (programmed_[page] && !card_->IsProgrammed(page)) {
                card_->ProgramPages(page, 1, bytes.data());
                card_->MarkProgrammed(page);
            }
        }
    }
    if (nand_.erases != erases_) {
        // A block the chip erased: every page of it touched, and now blank.
        std::set<std::uint32_t> blocks;
        // Candidate blocks are those holding any touched page; page 200 with 64-page blocks names
        // block 3.
        for (const auto& [page, bytes] : touched_) {
            blocks.insert(page / nand_.block_pages);
        }
        for (const std::uint32_t block : blocks) {
            bool erased = true;
            for (std::uint32_t p = 0; p < nand_.block_pages && erased; ++p) {
                const std::uint32_t page = block * nand_.block_pages + p;
                const auto it = touched_.find(page);
                // A page that was never touched, or that was programmed, or that holds any byte
                // other than 0xFF stops the check for this block.
                erased = it != touched_.end() && !programmed_[page] &&
                         std::all_of(it->second.begin(), it->second.end(),
                                     [](std::uint8_t b) { return b == 0xFF; });
            }
            if (erased) {
                card_->EraseBlocks(block, 1);
                card_->CountErase(block);
            }
        }
    }
    // Each violation the model counted since the last call is recorded with the chip's present
    // selection, row and last violation code.
    for (; violations_ < nand_.violations; ++violations_) {
        card_->AddViolation(
            {usb::sim::Violation_t::Protocol, nand_.selected, nand_.row, nand_.last_violation});
    }
    programs_ = nand_.programs;
    erases_ = nand_.erases;
    // Dropping the cache makes the next PageOf reread the card, which now holds the committed
    // state.
    touched_.clear();
}

void CoreModel_t::Charge() {
    const std::uint32_t now = host_now();
    // For example, charged_ 0xFFFFFFF0 and now 0x10 give 0x20, so the deadline moves 32 µs.
    due_ += std::chrono::microseconds(now - charged_);  // unsigned: right across a wrap
    charged_ = now;
}

void CoreModel_t::Pay() {
    if (!pace_) {
        return;
    }
    Charge();
    if (due_ > Clock_t::now()) {
        // Runs thr::WakeOnTime once per thread, the first time that thread has to sleep here.
        thread_local const bool prompt = (thr::WakeOnTime(), true);
        static_cast<void>(prompt);
        std::this_thread::sleep_until(due_);
    }
}

void CoreModel_t::RunAhead() {
    if (pace_) {
        // Callers hold mutex_; the core's main loop takes one turn, and Pay on the next call pays
        // for it.
        fw_poll();
        Commit();
    }
}

void CoreModel_t::TransferBegins() {
    if (!pace_) {
        return;
    }
    const std::lock_guard<std::mutex> guard(mutex_);
    Charge();
    const auto now = Clock_t::now();
    // If the wall clock has passed the deadline, the gap is fed to the chip model as ticks, capped
    // at 2^30. For example, 3 ms late gives 3000 ticks and moves due_ to now.
    if (now > due_) {
        // The device waited for the host: the chip worked on, the bus stood still. The
        // deadline starts again from now.
        const auto idle = std::chrono::duration_cast<std::chrono::microseconds>(now - due_);
        nand_model_elapse(
            &nand_, static_cast<std::uint32_t>(std::min<std::int64_t>(idle.count(), 1 << 30)));
        due_ += idle;
    }
}

int CoreModel_t::BusReset(std::uint16_t packet) {
    const std::lock_guard<std::mutex> guard(mutex_);
    host_bus_reset(packet);
    Commit();
    return 0;
}

int CoreModel_t::Vendor(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                        std::uint16_t index, std::uint8_t* data, std::uint16_t length) {
    static_cast<void>(value);  // the firmware ignores both
    static_cast<void>(index);
    // A request longer than the control endpoint's buffer stalls before it takes the lock or costs
    // time.
    if (length > FW_EP0_SIZE) {
        return kStall;  // the USB layer refuses it before the core sees it
    }
    const std::lock_guard<std::mutex> guard(mutex_);
    Pay();
    // Zeroed, so a request from the device never exposes stale bytes beyond what the firmware
    // wrote.
    std::uint8_t buffer[FW_EP0_SIZE] = {};
    const bool toDevice = (requestType & 0x80) == 0;
    if (toDevice) {
        std::copy_n(data, length, buffer);
    }
    // Pays before the request and after the firmware's reply, then lets the main loop run before
    // returning.
    const std::uint8_t answer = fw_vendor(requestType, request, length, buffer);
    Commit();
    Pay();
    RunAhead();
    if (answer == FW_STALL) {
        return kStall;
    }
    if (toDevice) {
        return 0;
    }
    // For a request from the device, answer is the reply's length, clipped to what the host asked
    // for: an answer of 10 with length 4 copies 4 bytes.
    const std::uint16_t n = std::min<std::uint16_t>(answer, length);
    std::copy_n(buffer, n, data);
    return n;
}

int CoreModel_t::TakeIn(std::uint8_t* out) {
    const std::lock_guard<std::mutex> guard(mutex_);
    Pay();
    std::int32_t r = host_in_take(out);
    // A negative value means no IN packet is ready. The main loop gets one turn and the take is
    // tried once more; if it still fails, the result is kNotYet.
    if (r < 0) {
        fw_poll();  // the main loop's turn: one packet, or one block of an erase
        Commit();
        r = host_in_take(out);
    }
    Pay();
    RunAhead();
    return r < 0 ? kNotYet : static_cast<int>(r);
}

int CoreModel_t::GiveOut(const std::uint8_t* data, std::uint16_t length) {
    const std::lock_guard<std::mutex> guard(mutex_);
    Pay();
    std::int32_t r = host_out_give(data, length);
    // 0 means the OUT buffers are full; one main-loop turn may free one before the single retry.
    if (r == 0) {
        fw_poll();
        Commit();
        r = host_out_give(data, length);
    }
    if (r < 0) {
        return kStall;
    }
    if (r == 0) {
        return kNotYet;
    }
    // After the packet is accepted, the firmware gets a turn to consume it before the call
    // returns.
    fw_poll();
    Commit();
    Pay();
    return 0;
}

void CoreModel_t::ClearHalt(std::uint8_t endpoint) {
    const std::lock_guard<std::mutex> guard(mutex_);
    // Only OUT endpoints (bit 7 clear) reach the host layer; clearing an IN halt changes nothing.
    if ((endpoint & 0x80) == 0) {
        host_out_clear_halt();
    }
}

void CoreModel_t::FailPrograms() {
    const std::lock_guard<std::mutex> guard(mutex_);
    nand_.fail_program = 1;
}

std::uint32_t CoreModel_t::NandViolations() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return nand_.violations;
}

}  // namespace usbtest
