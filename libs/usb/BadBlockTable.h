#pragma once
// The card's own list of blocks that must never be used. It lives in the table area of
// block 0; copies in blocks 1 to 40 serve as backups. This tool never changes the list: it
// loads it, makes sure block 0 holds it, and carries it safely through erasing block 0.

#include <cstdint>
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

    // Resets the programmer and loads the table from block 0 (from its table area read
    // without the page check when a page there fails it but the record is sound), else from
    // the first of blocks 1 to 40 that holds a copy, rewriting block 0 with it (an empty
    // table when none does).
    // With `leaveCard` set, block 0 is not rewritten: the card stays as it was.
    // Device, geometry and raw card are not owned and must outlive the table.
    BadBlockTable_t(DataCardDevice_t& device, const CardGeometry_t& geometry, RawCard_t& card,
                    bool leaveCard = false);
    // A table not attached to a card: only Parse and Serialize may be used.
    BadBlockTable_t();

    // Reads a record from a table-area image (length at least 334). False when the image
    // holds no record; BbtCorrupted_t for a record that cannot be trusted.
    bool Parse(const std::uint8_t* image, std::uint32_t length);
    // Writes the table as a record into a zeroed table-area image (length at least 334).
    void Serialize(std::uint8_t* image, std::uint32_t length) const;
    // Reads block n's table area and parses it; any corruption reads as "no table".
    bool LoadFrom(std::uint32_t block);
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
    void SetBadBlocks(std::set<std::uint16_t> blocks) { badBlocks_ = std::move(blocks); }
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
    // Tries blocks 1 to 40 in turn; true at the first that holds a table.
    bool LoadFromCopies();
    // Parses block 0's table area as read without the page check; true for a sound record.
    bool SalvageBlockZero();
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
    // The table as loaded when the card was opened: what erasing block 0 preserves.
    Contents opened_;
};

}  // namespace usb
