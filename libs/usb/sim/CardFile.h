#pragma once
// One simulated card kept as a file (layout in usb/sim/CardFormat.h). Page numbers here are
// card-wide (chip after chip) unless a name says otherwise. Not synchronised: the programmer
// that holds the card serialises its use.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "glo/NonCopyable.h"
#include "usb/sim/CardFormat.h"

namespace usb::sim {

struct CardDesign_t {
    std::uint8_t Maker = 0;
    std::uint8_t Device = 0;
    std::uint8_t ChipCount = 1;
    std::uint32_t DataSize = 512;
    std::uint32_t SpareSize = 16;
    std::uint32_t PagesPerBlock = 32;
    std::uint32_t BlocksPerChip = 2048;
    std::vector<std::uint32_t> BadBlocks;  // card-wide block numbers
};

struct BlockCounters_t {
    std::uint32_t Erases = 0;
    std::uint32_t Programs = 0;
    std::uint32_t Reads = 0;
};

struct ViolationRecord_t {
    Violation_t Kind{};
    std::uint32_t Chip = 0;
    std::uint32_t Address = 0;  // in-chip byte address
    std::uint32_t Value = 0;    // what was wrong (a size, a cycle count, ...)
};

class CardFile_t : private glo::NonCopyable_t {
public:
    // A card for the design, blank. The design's geometry comes from the card's codes (see
    // DesignForCard). Raises win::FileError_t; glo::Exception_t for an impossible design.
    static void Create(const std::string& path, const CardDesign_t& design);
    // The design of a card with these codes: its geometry from the table, or a small default
    // geometry (2 MiB chips of 512-byte pages) for codes the table lacks.
    static CardDesign_t DesignForCard(std::uint8_t maker, std::uint8_t device, std::uint8_t chips);

    // Opens a card file; raises win::FileError_t, glo::Exception_t when it is not a card file.
    CardFile_t(const std::string& path, bool writable);
    ~CardFile_t();

    const std::string& Path() const noexcept { return path_; }
    const CardDesign_t& Design() const noexcept { return design_; }
    std::uint32_t RawPageSize() const noexcept { return design_.DataSize + design_.SpareSize; }
    std::uint64_t PagesPerChip() const noexcept {
        return static_cast<std::uint64_t>(design_.PagesPerBlock) * design_.BlocksPerChip;
    }
    std::uint64_t TotalPages() const noexcept { return PagesPerChip() * design_.ChipCount; }
    std::uint32_t TotalBlocks() const noexcept { return design_.BlocksPerChip * design_.ChipCount; }
    std::uint32_t BlockOfPage(std::uint64_t page) const noexcept {
        return static_cast<std::uint32_t>(page / design_.PagesPerBlock);
    }
    bool IsBadBlock(std::uint32_t block) const noexcept;

    // count raw pages from page, as stored (erased bytes read 0xFF).
    void ReadPages(std::uint64_t page, std::uint32_t count, std::uint8_t* out) const;
    // Programs count raw pages: each byte becomes old AND new.
    void ProgramPages(std::uint64_t page, std::uint32_t count, const std::uint8_t* data);
    // Every raw page of count consecutive blocks from first becomes 0xFF and counts as not
    // programmed, in one step.
    void EraseBlocks(std::uint32_t first, std::uint32_t count);
    // A program cut by a power loss part-way: of the bits the program would clear, each one
    // is cleared with chance `done` (0..1), the choice drawn from `seed`. The page counts as
    // kept; marking it programmed is the caller's.
    void TearProgram(std::uint64_t page, const std::uint8_t* data, double done, std::uint64_t seed);
    // An erase cut part-way: of the zero bits of the block's stored pages, each one becomes 1
    // with chance `done`, drawn from `seed`; the rest stay zero. The block's programmed marks
    // stay as they were: it has not been erased.
    void TearErase(std::uint32_t block, double done, std::uint64_t seed);
    // Toggles bit (data area first, bit 0 the lowest bit of byte 0) of a stored raw page.
    void FlipBit(std::uint64_t page, std::uint32_t bit);

    // Programmed-since-erase marks.
    bool IsProgrammed(std::uint64_t page) const noexcept;
    void MarkProgrammed(std::uint64_t page) noexcept;

    BlockCounters_t Counters(std::uint32_t block) const noexcept;
    void CountErase(std::uint32_t block) noexcept;
    void CountPrograms(std::uint32_t block, std::uint32_t pages) noexcept;
    void CountReads(std::uint32_t block, std::uint32_t pages) noexcept;

    void AddViolation(const ViolationRecord_t& record) noexcept;
    // All violations seen, and the ones kept (the first kMaxViolations).
    std::uint32_t ViolationCount() const noexcept;
    std::vector<ViolationRecord_t> Violations() const;

private:
    std::uint64_t RawOffset(std::uint64_t page) const noexcept {
        return rawOffset_ + page * RawPageSize();
    }
    // Whether the stored bytes of the page count (else the page is erased), and how many pages
    // from page (at most count) share that state.
    bool IsKept(std::uint64_t page) const noexcept;
    std::uint32_t KeptRun(std::uint64_t page, std::uint32_t count, bool& kept) const noexcept;
    std::uint8_t* Scratch(std::size_t n);
    std::uint32_t Get32(std::uint64_t at) const noexcept;
    void Put32(std::uint64_t at, std::uint32_t value) noexcept;

    std::string path_;
    int fd_ = -1;
    bool writable_ = false;
    CardDesign_t design_;
    std::vector<bool> bad_;
    std::uint8_t* meta_ = nullptr;  // mapping of header, violations, counters and bitmap
    std::uint64_t metaSize_ = 0;
    std::uint64_t bitmapOffset_ = 0;
    std::uint64_t keptOffset_ = 0;  // 0: a file without the kept bitmap
    bool complemented_ = false;     // raw bytes stored complemented (files without it)
    std::uint64_t rawOffset_ = 0;
    std::vector<std::uint8_t> scratch_;  // what ProgramPages writes, kept between calls
};

}  // namespace usb::sim
