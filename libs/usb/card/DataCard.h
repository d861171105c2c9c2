#pragma once
// The card as the rest of the tool sees it: an open programmer with its identified card and
// the card's bad block table. Whole-card runs (erase, write from a stream, verify against a
// stream, read everything, blank test) stream raw pages through one transfer buffer and
// report progress in their own phase; the random-access operations work at logical
// addresses for the disk-image medium. Every operation skips the listed bad blocks and
// leaves the table area of block 0 alone. docs/card-operations.md describes the address
// spaces.
//
// Card sizes are 64-bit: a card of several 1 GiB chips is 4 GiB and more. Capacity() keeps
// its 32-bit result and is clamped to 0xFFFFFFFF for such cards; Capacity64() is exact.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "glo/NonCopyable.h"
#include "glo/Optional.h"
#include "thr/PhasedProgress.h"
#include "usb/card/CardGeometry.h"
#include "usb/card/Phase.h"

namespace bin {
class istream;
class ostream;
}  // namespace bin

namespace thr {
class Event_t;
}

namespace usb {

class BadBlockTable_t;
class Buffer_t;
class DataCardDevice_t;
class Driver_t;
class Page_t;
class RawCard_t;
class TransferRing_t;

class DataCard_t : private glo::NonCopyable_t {
public:
    using RunProgress_t = thr::PhasedProgress_t<Phase_t>;

    // Opens the programmer through driver, identifies the card, resets the programmer and loads the
    // bad block table (rewriting block 0 when it lacks the table). The read flag defaults to the
    // geometry's read mode. Raises DataCardMissing_t, DataCardUnknown_t, EzUsbDeviceError_t,
    // CardCorrupted_t (DataCardBadTable_t for a table this tool cannot work with).
    // With `leaveCard` set, opening writes nothing: block 0 is left without the table when it
    // lacks it (for looking only; erasing and writing need the table in block 0).
    static std::unique_ptr<DataCard_t> OpenCard(Driver_t& driver, const thr::Event_t& cancel,
                                                const std::string& deviceName,
                                                glo::Optional_t<bool> readFlag = {},
                                                bool leaveCard = false);

    virtual ~DataCard_t();

    // Copies length bytes from a logical address (both whole pages), all below Capacity64().
    virtual void ReadCard(std::uint64_t address, std::uint8_t* destination, std::uint32_t length);
    // Every byte of the card in physical order without the bad blocks; the table area reads
    // as zeros.
    virtual void ReadAllToStream(bin::ostream& out, RunProgress_t& progress);
    // Writes length bytes at a logical address (whole pages, all below Capacity64(); from
    // address 0 at least one whole block). Bytes that fall into the table area are not
    // written.
    virtual void WriteCard(std::uint64_t address, const std::uint8_t* source, std::uint32_t length,
                           thr::Progress_t& progress);
    // Writes the stream from logical address 0 on an erased card, skipping the table area.
    virtual void WriteFromStream(bin::istream& in, std::uint64_t total, RunProgress_t& progress);
    // True when the card holds the stream's bytes from logical address 0 (the table area
    // compared as zeros). A stream longer than the card does not verify. The pages it had
    // to repair and the first differing address are kept in LastVerify().
    virtual bool VerifyWithStream(bin::istream& in, std::uint64_t total, RunProgress_t& progress);
    struct VerifyFacts_t {
        std::uint64_t Corrections = 0;    // pages read with a bit corrected
        std::int64_t FirstMismatch = -1;  // logical address of the first differing byte, or -1
    };
    // What the last VerifyWithStream saw, as far as it came.
    const VerifyFacts_t& LastVerify() const noexcept { return lastVerify_; }
    // Erases every good block; block 0 gets the table back.
    virtual void EraseCard(RunProgress_t& progress);
    // Erases the whole logical blocks of a byte range; block 0 through the table's backup.
    virtual void EraseBytes(std::uint64_t address, std::uint64_t length, thr::Progress_t& progress);
    // True when every page outside the bad blocks and the table area is erased.
    virtual bool IsCardBlank(RunProgress_t& progress);
    // Tests every block of the card (erase, program and read back a pattern, erase again),
    // writes the blocks that fail as the new bad block table into block 0 and takes it as
    // this card's table. Every good block is left erased. For a card whose table was lost.
    void RebuildTable(RunProgress_t& progress);
    // Usable bytes: chips x chip size - block size x bad blocks - the table's reserve byte,
    // clamped to 32 bits.
    virtual std::uint32_t Capacity() const;
    std::uint64_t Capacity64() const;

    const CardId_t& Id() const noexcept { return id_; }
    const CardGeometry_t& Geometry() const noexcept { return geometry_; }
    const BadBlockTable_t& Table() const noexcept { return *table_; }
    DataCardDevice_t& Device() noexcept { return *device_; }
    bool ReadFlag() const noexcept { return readFlag_; }
    // The bad blocks as loaded when the card was opened, ascending.
    const std::vector<std::uint32_t>& BadBlocks() const noexcept { return bad_; }
    std::uint64_t CardSize() const noexcept { return geometry_.CardSize(id_.ChipCount); }
    std::uint32_t TotalBlocks() const noexcept { return blocksPerChip_ * id_.ChipCount; }
    std::uint32_t GoodBlocks() const noexcept {
        return TotalBlocks() - static_cast<std::uint32_t>(bad_.size());
    }

protected:
    DataCard_t(std::unique_ptr<DataCardDevice_t> device, const CardId_t& id,
               const CardGeometry_t& geometry, bool readFlag, bool leaveCard = false);

private:
    // What one whole-card run does with the extents it passes.
    struct RunBody_t {
        // Programs pages, so it passes around the table area; the others read.
        bool Writing = false;
        // Runs that write: encodes up to `pages` pages into the emptied buffer and returns
        // how many it encoded (0: the data has ended, and with it the run).
        std::function<std::uint32_t(Buffer_t& buffer, std::uint32_t pages)> Encode;
        // Runs that read: takes the pages a load brought into the buffer; sets `stop` when
        // the run ends after this load.
        std::function<void(Buffer_t& buffer, bool& stop)> Drain;
        // Runs that read: the card bytes the run wants at most (loads are whole pages); no
        // read is asked beyond them.
        std::uint64_t Wanted = UINT64_MAX;
        // The table area's bytes, passed over (runs that write).
        std::function<void(std::uint64_t length)> PassTableArea;
        // Told the codec after every load, to read its counts.
        std::function<void(const Page_t& codec)> Loaded;
    };

    // Walks the card's extents (see CardExtents) for one whole-card run.
    void RunStream(const RunBody_t& body, RunProgress_t& progress);
    // One extent of a run that writes or reads; true when the run ends with it.
    bool WriteExtent(const RunBody_t& body, std::uint64_t start, std::uint64_t length,
                     Buffer_t& buffer, TransferRing_t& ring, RunProgress_t& progress);
    bool ReadExtent(const RunBody_t& body, std::uint64_t start, std::uint64_t length,
                    std::uint64_t& wanted, Buffer_t& buffer, TransferRing_t& ring,
                    RunProgress_t& progress);

    // Physical byte address of a logical one (bad blocks skipped).
    std::uint64_t ToPhysical(std::uint64_t logical) const;
    // Physical block of a logical block.
    std::uint32_t ToPhysicalBlock(std::uint32_t logical) const;
    // Bytes from a physical address to the next bad block or the end of its chip.
    std::uint64_t RunLength(std::uint64_t physical) const;
    // Moves a physical address past bad blocks that start at it.
    std::uint64_t SkipBad(std::uint64_t physical) const;
    void ReadChunk(std::uint64_t physical, std::uint8_t* destination, std::uint32_t length,
                   Buffer_t& buffer);
    void WriteChunk(std::uint64_t physical, const std::uint8_t* source, std::uint32_t length,
                    Buffer_t& buffer);
    void EraseRun(std::uint32_t firstBlock, std::uint32_t count, thr::Progress_t& progress,
                  std::uint64_t stepPerBlock);

    std::uint32_t InChip(std::uint64_t physical) const noexcept {
        return static_cast<std::uint32_t>(physical & (std::uint64_t{chipSize_} - 1));
    }
    std::uint64_t BlockStart(std::uint32_t block) const noexcept {
        return static_cast<std::uint64_t>(block) << geometry_.BlockShift;
    }

    std::unique_ptr<DataCardDevice_t> device_;
    CardId_t id_;
    CardGeometry_t geometry_;
    bool readFlag_;
    std::unique_ptr<RawCard_t> raw_;
    std::unique_ptr<BadBlockTable_t> table_;
    std::vector<std::uint32_t> bad_;
    std::uint32_t pageSize_ = 0;
    std::uint32_t spareSize_ = 0;
    std::uint32_t rawPageSize_ = 0;
    std::uint8_t eraseCycles_ = 0;
    std::uint8_t accessCycles_ = 0;
    std::uint32_t chipSize_ = 0;
    std::uint32_t blockSize_ = 0;
    std::uint32_t pageMask_ = 0;
    std::uint32_t blocksPerChip_ = 0;
    VerifyFacts_t lastVerify_;
};

// The chip number a programmer request carries; glo::OutOfRange_t above 255.
std::uint8_t ChipNumber(std::uint64_t chip);

}  // namespace usb
