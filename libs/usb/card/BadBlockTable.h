#pragma once
// The card's own list of blocks that must never be used. It lives in the table area of
// block 0; copies in blocks 1 to 40 serve as backups. This tool never changes the list: it
// loads it, makes sure block 0 holds it, and carries it safely through erasing block 0.

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "glo/NonCopyable.h"
#include "glo/Optional.h"

namespace usb {

class DataCardDevice_t;
class RawCard_t;
struct CardGeometry_t;

class BadBlockTable_t : private glo::NonCopyable_t {
public:
    // Who wrote the table; this tool only keeps the code.
    enum class Creator_t : std::uint8_t { Factory = 0, Preparer = 1, Service = 2 };

    // What PrepareErase parked: the spare block now holding a copy (0 when none) and that
    // block's former content (empty when none).
    struct EraseBackup_t {
        std::uint32_t Block = 0;
        std::vector<std::uint8_t> Content;
    };

    // Where the table in memory came from, and so whether it may be written to the card.
    enum class Source_t : std::uint8_t {
        BlockZero,  // block 0's record, its pages passing their check
        Copy,       // a sound copy in blocks 1 to 40 (block 0 lacked the table or held a
                    // damaged one)
        None,       // no table anywhere and block 0 undamaged: a blank card, empty table
        Repaired,   // block 0's record, its pages passing their check once the zeros the
                    // table area must hold behind the record are restored
        Salvaged,   // block 0's pages fail their check and no copy exists; its record, read
                    // without the check, passes every semantic test but is unconfirmed
        Damaged,    // block 0 holds a table that cannot be trusted and nothing else can
                    // stand in for it: the table in memory is empty
    };

    // Resets the programmer and loads the table: block 0's record when its pages pass their
    // check; else the first sound copy in blocks 1 to 40; else, when block 0 holds no table
    // at all, an empty one; else block 0's record when its pages pass their check once the
    // zeros behind the record are restored (Repaired); else block 0's record read without
    // the page check when it passes the semantic test (Salvaged), or nothing (Damaged). A
    // copy, a repaired record or an empty table is written into block 0 (keeping the rest of
    // block 0) unless `leaveCard` is set; a salvaged or damaged table is never written.
    // `blockCount` is the card's number of blocks, which every entry must be below. Device,
    // geometry and raw card are not owned and must outlive the table.
    BadBlockTable_t(DataCardDevice_t& device, const CardGeometry_t& geometry, RawCard_t& card,
                    std::uint32_t blockCount, bool leaveCard = false);
    // A table not attached to a card: only Parse and Serialize may be used.
    BadBlockTable_t();

    // Reads a record from a table-area image (length at least 334). False when the image
    // holds no record; BbtCorrupted_t for a record that cannot be trusted.
    bool Parse(const std::uint8_t* image, std::uint32_t length);
    // Writes the table as a record into a zeroed table-area image (length at least 334).
    void Serialize(std::uint8_t* image, std::uint32_t length) const;
    // Reads block n's table area and parses it; any corruption reads as "no table".
    bool LoadFrom(std::uint32_t block);
    // True when the table in memory is fit to be written to the card and to guide erasing
    // and writing: it came from block 0, from a sound copy, or the card has none.
    bool Trusted() const noexcept {
        return source_ == Source_t::BlockZero || source_ == Source_t::Copy ||
               source_ == Source_t::None || source_ == Source_t::Repaired;
    }
    Source_t Source() const noexcept { return source_; }
    // The semantic test a record read without its page check must pass: entries strictly
    // ascending, none 0, all below blockCount (the count and magic Parse checks already).
    static bool Plausible(const std::uint8_t* image, std::uint32_t blockCount);
    // Finds the card's bad blocks by testing every block: a block is bad when its erase
    // fails, or a pattern programmed into it does not read back, or its final erase fails.
    // Every good block is left erased; the table found is written into block 0 and becomes
    // the table in memory (creator, reserve byte and extra word kept from what was loaded).
    // `tested` is called after each block with the number of blocks done.
    // Raises usb::Exception_t when block 0 fails or more than 160 blocks do; the card then
    // keeps no table in block 0 and stays unusable.
    void Rebuild(const std::function<void(std::uint32_t done)>& tested);
    // Writes the table into block 0's table area, keeping the rest of block 0; leaves block 0
    // alone when one of its other pages cannot be read.
    void RewriteBlockZero();
    // Parks a copy of the table loaded at opening in the first good block of 1 to 40, before
    // block 0 is erased; BbtNoSpare_t when none is good. The spare block's former content is
    // kept in the result unless keepContent is false (its caller erases that block anyway, so
    // an unreadable page there does not matter).
    EraseBackup_t PrepareErase(bool keepContent = true);
    // Erases block 0 and writes the table loaded at opening back into it; then erases the
    // spare block and gives it its former content back, when there is one.
    void RestoreAfterErase(const EraseBackup_t& backup);

    const std::set<std::uint16_t>& BadBlocks() const noexcept { return badBlocks_; }
    std::size_t Count() const noexcept { return badBlocks_.size(); }
    bool IsBad(std::uint32_t block) const {
        return block <= 0xFFFF && badBlocks_.count(static_cast<std::uint16_t>(block)) != 0;
    }
    std::uint8_t ReserveByteOrZero() const { return reserveByte_.IsSet() ? *reserveByte_ : 0; }
    const glo::Optional_t<Creator_t>& Creator() const noexcept { return creator_; }
    const glo::Optional_t<std::uint8_t>& ReserveByte() const noexcept { return reserveByte_; }
    const glo::Optional_t<std::uint32_t>& ExtraWord() const noexcept { return extraWord_; }

    // For building tables in tests and tools.
    // A list set here is the caller's word for the card's bad blocks: the table is trusted.
    void SetBadBlocks(std::set<std::uint16_t> blocks) {
        badBlocks_ = std::move(blocks);
        source_ = Source_t::BlockZero;
    }
    void SetCreator(glo::Optional_t<Creator_t> creator) { creator_ = creator; }
    void SetReserveByte(glo::Optional_t<std::uint8_t> value) { reserveByte_ = value; }
    void SetExtraWord(glo::Optional_t<std::uint32_t> value) { extraWord_ = value; }

private:
    struct Contents {
        std::set<std::uint16_t> badBlocks;
        glo::Optional_t<Creator_t> creator;
        glo::Optional_t<std::uint8_t> reserveByte;
        glo::Optional_t<std::uint32_t> extraWord;
    };
    Contents Save() const;
    void Restore(const Contents& contents);
    void Clear();
    void EraseBlock(std::uint32_t block);
    // Serializes the table into block n's table area (after the block was erased).
    void WriteTableInto(std::uint32_t block);
    // What a table area holds, read with its pages' check.
    enum class Area_t : std::uint8_t {
        Table,    // a record, now the table in memory
        Empty,    // clean pages without the magic
        Damaged,  // a page fails its check, or the magic stands before a record not sound
    };
    // Reads block n's table area and parses it; the table in memory is empty unless it holds
    // a record.
    Area_t Probe(std::uint32_t block);
    // Tries blocks 1 to 40 in turn; true at the first that holds a sound table. Sets
    // `damagedCopy` when a block on the way is not plainly empty: it may be a damaged copy,
    // so the card cannot be taken for one without a table.
    bool LoadFromCopies(bool& damagedCopy);
    // Block 0's damaged table area, read raw once: Repaired or Salvaged with the record in
    // memory, or Damaged with an empty table (see the definition).
    Source_t SalvageBlockZero();
    // Tests one block for Rebuild; true when it is good (and left erased).
    bool TestBlock(std::uint32_t block, std::vector<std::uint8_t>& pattern);
    // Erases a block and reports whether the card said the erase succeeded.
    bool TryEraseBlock(std::uint32_t block);
    std::uint64_t BlockAddress(std::uint32_t block) const;

    std::set<std::uint16_t> badBlocks_;
    glo::Optional_t<Creator_t> creator_;
    glo::Optional_t<std::uint8_t> reserveByte_;
    glo::Optional_t<std::uint32_t> extraWord_;
    DataCardDevice_t* device_ = nullptr;
    const CardGeometry_t* geometry_ = nullptr;
    RawCard_t* card_ = nullptr;
    std::vector<std::uint8_t> scratch_;
    std::uint8_t eraseCycles_ = 0;
    std::uint32_t blockSize_ = 0;
    std::uint32_t blockCount_ = 0;
    Source_t source_ = Source_t::None;
    // The table as loaded when the card was opened: what erasing block 0 preserves.
    Contents opened_;
};

}  // namespace usb
