/*
 * Gives page-aligned access to a data card through a logical address space in which the blocks in
 * the card's bad-block table are skipped. OpenCard identifies the card and constructs it; the
 * constructor loads the table, copies its sorted list into bad_ and caches geometry values. Random
 * reads and writes split a range into runs that stay within one chip and end before the next bad
 * block, each sent as one start request. Erasing block 0 goes through the table's PrepareErase and
 * RestoreAfterErase so the table survives. The whole-card runs share RunStream, which walks
 * physical addresses chip by chip.
 */
#include "usb/DataCard.h"

#include <algorithm>
#include <string>

#include "bin/istream.h"
#include "bin/ostream.h"
#include "glo/Exception.h"
#include "usb/BadBlockTable.h"
#include "usb/Buffer.h"
#include "usb/DataCardBadTable.h"
#include "usb/DataCardDevice.h"
#include "usb/IdentifyCard.h"
#include "usb/Page.h"
#include "usb/RawCard.h"

namespace usb {

// Chip numbers travel as one byte, so anything above 255 raises OutOfRange_t instead of being
// truncated.
std::uint8_t ChipNumber(std::uint64_t chip) {
    if (chip > 0xFF) {
        throw glo::OutOfRange_t(GLO_HERE,
                                "Chip number " + std::to_string(chip) + " is out of range");
    }
    return static_cast<std::uint8_t>(chip);
}

// The stream side of a whole-card run. Reads use out; writes and verifies use in, with total as
// the byte count their progress phase begins with. Blank tests use neither.
struct DataCard_t::Stream_t {
    bin::istream* in = nullptr;
    bin::ostream* out = nullptr;
    std::uint64_t total = 0;
};

std::unique_ptr<DataCard_t> DataCard_t::OpenCard(Driver_t& driver, const thr::Event_t& cancel,
                                                 const std::string& deviceName,
                                                 glo::Optional_t<bool> readFlag) {
    auto device = std::make_unique<DataCardDevice_t>(driver, cancel, deviceName);
    const CardIdentity_t identity = IdentifyCard(*device);
    // An explicit readFlag overrides the geometry; otherwise any nonzero ReadMode turns the flag
    // on.
    const bool flag = readFlag.IsSet() ? readFlag.Get() : identity.Geometry.ReadMode != 0;
    return std::unique_ptr<DataCard_t>(
        new DataCard_t(std::move(device), identity.Id, identity.Geometry, flag));
}

DataCard_t::DataCard_t(std::unique_ptr<DataCardDevice_t> device, const CardId_t& id,
                       const CardGeometry_t& geometry, bool readFlag)
    : device_(std::move(device)), id_(id), geometry_(geometry), readFlag_(readFlag) {
    // The table reads through the raw card, so raw_ must exist before table_ is built; both get
    // this object's device_ and geometry_.
    raw_ = std::make_unique<RawCard_t>(*device_, geometry_, readFlag_);
    table_ = std::make_unique<BadBlockTable_t>(*device_, geometry_, *raw_);
    // Every operation treats block 0 as good: it holds the table. A table that says
    // otherwise cannot be worked with consistently, so the card is refused.
    if (table_->IsBad(0)) {
        throw DataCardBadTable_t(GLO_HERE);
    }
    // bad_ is a sorted copy of the table's set, which the mapping and run functions search with
    // upper_bound and binary_search.
    bad_.assign(table_->BadBlocks().begin(), table_->BadBlocks().end());
    pageSize_ = geometry_.DataSize();
    spareSize_ = geometry_.SpareSize;
    rawPageSize_ = geometry_.RawPageSize();
    eraseCycles_ = geometry_.EraseCycles;
    accessCycles_ = geometry_.AccessCycles;
    chipSize_ = geometry_.ChipSize();
    blockSize_ = geometry_.BlockSize();
    // The mask requires a power-of-two page size; for 512-byte pages it is 511.
    pageMask_ = pageSize_ - 1;
    blocksPerChip_ = geometry_.BlocksPerChip();
}

DataCard_t::~DataCard_t() = default;

std::uint64_t DataCard_t::Capacity64() const {
    const std::uint64_t size = CardSize();
    // Each bad block costs a whole block, and the table's reserve byte is subtracted as a byte
    // count. For example, 3 bad blocks of 16384 bytes and a reserve of 2 lose 49154 bytes. The
    // result floors at 0 instead of wrapping.
    const std::uint64_t lost =
        static_cast<std::uint64_t>(blockSize_) * bad_.size() + table_->ReserveByteOrZero();
    return lost >= size ? 0 : size - lost;
}

std::uint32_t DataCard_t::Capacity() const {
    return thr::Progress_t::Clamp32(Capacity64());
}

// ---------------------------------------------------------------------------------------
// Address mapping

std::uint32_t DataCard_t::ToPhysicalBlock(std::uint32_t logical) const {
    // Walks the sorted bad list, moving one block further for each bad block at or below the
    // current candidate. With bad blocks 2 and 3, logical 2 becomes 3, then 4, and the walk stops
    // at the first bad block above 4.
    std::uint32_t physical = logical;
    for (const std::uint32_t bad : bad_) {
        if (bad > physical) {
            break;
        }
        ++physical;
    }
    return physical;
}

std::uint64_t DataCard_t::ToPhysical(std::uint64_t logical) const {
    // Only the block number is mapped. The offset inside the block, taken with blockSize_ - 1,
    // carries over unchanged, which requires a power-of-two block size.
    const auto block = static_cast<std::uint32_t>(logical >> geometry_.BlockShift);
    return BlockStart(ToPhysicalBlock(block)) + (logical & (blockSize_ - 1));
}

std::uint64_t DataCard_t::RunLength(std::uint64_t physical) const {
    // A run ends at whichever comes first: the end of this physical chip or the start of the next
    // bad block above this one. With 64 blocks per chip and bad block 10, a run from block 8 ends
    // at block 10.
    const std::uint64_t chipEnd = (physical / chipSize_ + 1) * chipSize_;
    const auto block = static_cast<std::uint32_t>(physical >> geometry_.BlockShift);
    const auto next = std::upper_bound(bad_.begin(), bad_.end(), block);
    const std::uint64_t end = next == bad_.end() ? chipEnd : std::min(chipEnd, BlockStart(*next));
    return end - physical;
}

// Only a block start can land on a bad block, because runs end exactly at one. Consecutive bad
// blocks are all stepped over; an address inside a block is returned unchanged.
std::uint64_t DataCard_t::SkipBad(std::uint64_t physical) const {
    while ((physical & (blockSize_ - 1)) == 0 &&
           std::binary_search(bad_.begin(), bad_.end(),
                              static_cast<std::uint32_t>(physical >> geometry_.BlockShift))) {
        physical += blockSize_;
    }
    return physical;
}

// ---------------------------------------------------------------------------------------
// Random access

void DataCard_t::ReadChunk(std::uint64_t physical, std::uint8_t* destination, std::uint32_t length,
                           Buffer_t& buffer) {
    // The run never crosses a chip, so one start request covers it.
    device_->StartRead(ChipNumber(physical / chipSize_), InChip(physical), accessCycles_, pageSize_,
                       readFlag_);
    buffer.ResetFill();
    buffer.Codec().SetPageNumber(static_cast<std::uint32_t>(physical / pageSize_));
    const std::uint32_t pagesPerLoad = buffer.Capacity() / rawPageSize_;
    std::uint32_t got = 0;
    while (got < length) {
        // Each load takes at most one buffer of raw pages; the assert needs the remaining length
        // to hold at least one whole page.
        const std::uint32_t pages = std::min((length - got) / pageSize_, pagesPerLoad);
        GLO_ASSERT(pages != 0);
        buffer.ReadFromDevice(*device_, pages * rawPageSize_);
        got += buffer.DrainToMemory(destination + got, length - got, 0);
    }
    GLO_ASSERT(got == length);
    device_->EndRead();
}

void DataCard_t::ReadCard(std::uint64_t address, std::uint8_t* destination, std::uint32_t length) {
    if (length == 0) {
        return;
    }
    // Reads may reach Capacity64, which excludes the bad blocks and the reserve byte. Address and
    // length must be whole pages.
    GLO_ASSERT(address + length <= Capacity64());
    GLO_ASSERT((address & pageMask_) == 0 && (length & pageMask_) == 0);
    Buffer_t buffer(geometry_, Buffer_t::kMaxTransfer);
    // Reads mask the reserved bytes, as every run except a whole-card write does.
    buffer.Codec().SetMaskReserved(true);
    std::uint64_t physical = ToPhysical(address);
    while (length != 0) {
        const auto n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(length, RunLength(physical)));
        ReadChunk(physical, destination, n, buffer);
        // The next physical address steps over any bad blocks that start right after the run.
        physical = SkipBad(physical + n);
        destination += n;
        length -= n;
    }
}

void DataCard_t::WriteChunk(std::uint64_t physical, const std::uint8_t* source,
                            std::uint32_t length, Buffer_t& buffer) {
    // An empty chunk sends no start request; block 0's part before the table area is empty when
    // the table area starts at offset 0.
    if (length == 0) {
        return;
    }
    device_->StartWrite(ChipNumber(physical / chipSize_), InChip(physical), accessCycles_,
                        pageSize_);
    buffer.ResetFill();
    buffer.Codec().SetPageNumber(static_cast<std::uint32_t>(physical / pageSize_));
    std::uint32_t done = 0;
    while (done < length) {
        // Each pass takes as much of the source as the buffer holds and writes all of it out
        // before the next pass.
        const std::uint32_t used = buffer.FillFromMemory(source + done, length - done, 0);
        GLO_ASSERT(used != 0);
        buffer.WriteToDevice(*device_, buffer.Fill());
        GLO_ASSERT(buffer.Fill() == 0);
        done += used;
    }
    device_->EndWrite();
}

void DataCard_t::WriteCard(std::uint64_t address, const std::uint8_t* source, std::uint32_t length,
                           thr::Progress_t& progress) {
    if (length == 0) {
        return;
    }
    // Writes are bounded by the good blocks alone, without the reserve byte that ReadCard's bound
    // subtracts.
    GLO_ASSERT(address + length <=
               CardSize() - static_cast<std::uint64_t>(blockSize_) * bad_.size());
    GLO_ASSERT((address & pageMask_) == 0 && (length & pageMask_) == 0);
    Buffer_t buffer(geometry_, Buffer_t::kMaxTransfer);
    if (address == 0) {
        // Block 0 goes around the table area: its source bytes are not written.
        GLO_ASSERT(length >= blockSize_);
        const std::uint32_t offset = geometry_.TableOffset;
        const std::uint32_t after = offset + geometry_.TableLength;
        WriteChunk(0, source, offset, buffer);
        // The skipped table area counts as done, so the two advances together add up to exactly
        // one block.
        progress.Advance(after);
        WriteChunk(after, source + after, blockSize_ - after, buffer);
        progress.Advance(blockSize_ - after);
        // Block 0 is never bad here (the constructor refuses such a table), so logical block 1
        // follows.
        address = blockSize_;
        source += blockSize_;
        length -= blockSize_;
    }
    std::uint64_t physical = ToPhysical(address);
    while (length != 0) {
        const auto n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(length, RunLength(physical)));
        WriteChunk(physical, source, n, buffer);
        progress.Advance(n);
        physical = SkipBad(physical + n);
        source += n;
        length -= n;
    }
}

// ---------------------------------------------------------------------------------------
// Erasing

void DataCard_t::EraseRun(std::uint32_t firstBlock, std::uint32_t count, thr::Progress_t& progress,
                          std::uint64_t stepPerBlock) {
    // firstBlock is a card-wide block number. With 1024 blocks per chip, block 1030 is chip 1,
    // block 6 of it, and the shift turns that into a byte address within the chip.
    const std::uint32_t chip = firstBlock / blocksPerChip_;
    const std::uint32_t inChip = (firstBlock - chip * blocksPerChip_) << geometry_.BlockShift;
    // One erase request covers count blocks; then each block's acknowledgment is awaited in turn
    // and counted as stepPerBlock of progress.
    device_->EraseBlocks(ChipNumber(chip), inChip, eraseCycles_, count, blockSize_);
    for (std::uint32_t i = 0; i < count; ++i) {
        device_->AwaitAck(chip, i);
        progress.Advance(stepPerBlock);
    }
}

void DataCard_t::EraseCard(RunProgress_t& progress) {
    // Progress counts blocks in this phase, one per block, including block 0 and bad blocks.
    progress.Begin(Phase_t::ErasingCard, TotalBlocks());
    // The copy parked in the spare block brings the table back into block 0 below; the
    // spare block's former content is not kept, since that block is erased too.
    table_->PrepareErase();
    // cursor walks bad_ in step with block, which only rises across chips.
    auto cursor = bad_.begin();
    for (std::uint32_t chip = 0; chip < id_.ChipCount; ++chip) {
        const std::uint32_t end = (chip + 1) * blocksPerChip_;
        std::uint32_t block = chip * blocksPerChip_;
        while (block < end) {
            if (block == 0) {
                // RestoreAfterErase erases block 0 itself and writes the opening table back. The
                // empty backup means it erases and refills no spare block; the spare block is
                // erased later, by the sweep.
                table_->RestoreAfterErase(BadBlockTable_t::EraseBackup_t{});
                progress.Advance(1);
                ++block;
                continue;
            }
            // Bad blocks are never erased, only counted.
            if (cursor != bad_.end() && *cursor == block) {
                ++cursor;
                progress.Advance(1);
                ++block;
                continue;
            }
            // A run goes as far as the next bad block or the chip end. Block 0 is handled before
            // any run, so no run ever includes it.
            const std::uint32_t stop = cursor == bad_.end() ? end : std::min(end, *cursor);
            EraseRun(block, stop - block, progress, 1);
            block = stop;
        }
    }
}

void DataCard_t::EraseBytes(std::uint64_t address, std::uint64_t length,
                            thr::Progress_t& progress) {
    // Address and length are truncated to whole blocks; a length of one and a half blocks erases
    // one block.
    std::uint64_t first = address >> geometry_.BlockShift;
    std::uint64_t count = length >> geometry_.BlockShift;
    if (count == 0) {
        return;
    }
    // Erasing block 0 takes the table's park-and-restore path. PrepareErase keeps the spare
    // block's content by default, and RestoreAfterErase puts that content back.
    if (first == 0) {
        const BadBlockTable_t::EraseBackup_t backup = table_->PrepareErase();
        table_->RestoreAfterErase(backup);
        // Progress counts bytes in this method, one block's worth per erased block.
        progress.Advance(blockSize_);
        first = 1;
        --count;
    }
    GLO_ASSERT(first + count <= GoodBlocks());
    // From here on, blocks are physical. The logical start is mapped once; each run ends at the
    // chip end or the next bad block, and bad blocks after a run are stepped over.
    std::uint32_t block = ToPhysicalBlock(static_cast<std::uint32_t>(first));
    while (count != 0) {
        const std::uint32_t chipEnd = (block / blocksPerChip_ + 1) * blocksPerChip_;
        const auto next = std::upper_bound(bad_.begin(), bad_.end(), block);
        const std::uint32_t stop = next == bad_.end() ? chipEnd : std::min(chipEnd, *next);
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, stop - block));
        EraseRun(block, n, progress, blockSize_);
        block += n;
        count -= n;
        // Several bad blocks in a row are all skipped before the next run.
        while (std::binary_search(bad_.begin(), bad_.end(), block)) {
            ++block;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Whole-card streaming runs

void DataCard_t::StartRun(Run_t run, std::uint32_t chip, std::uint32_t inChip) {
    if (run == Run_t::Write) {
        device_->StartWrite(ChipNumber(chip), inChip, accessCycles_, pageSize_);
    } else {
        device_->StartRead(ChipNumber(chip), inChip, accessCycles_, pageSize_, readFlag_);
    }
}

void DataCard_t::EndRun(Run_t run) {
    if (run == Run_t::Write) {
        device_->EndWrite();
    } else {
        device_->EndRead();
    }
}

// One start request per chip, closed and re-issued only around bad blocks and (when
// writing) the table area; transfers of up to one buffer-load of raw pages in between.
bool DataCard_t::RunStream(Run_t run, Stream_t& io, RunProgress_t& progress) {
    const bool writing = run == Run_t::Write;
    switch (run) {
        case Run_t::ReadAll:
            // Read-all and blank runs measure progress against the whole card; write and verify
            // runs measure it against the stream's total.
            progress.Begin(Phase_t::ReadingCard, CardSize());
            break;
        case Run_t::Write:
            progress.Begin(Phase_t::TransferringData, io.total);
            break;
        case Run_t::Verify:
            progress.Begin(Phase_t::VerifyingCard, io.total);
            break;
        case Run_t::Blank:
            progress.Begin(Phase_t::CheckingBlank, CardSize());
            break;
    }
    Buffer_t buffer(geometry_, Buffer_t::kMaxTransfer);
    Page_t& codec = buffer.Codec();
    // Writes pass reserved bytes through unmasked; every other run masks them.
    codec.SetMaskReserved(!writing);
    codec.SetPageNumber(0);
    // The most raw pages one buffer load holds; no transfer below takes more.
    const std::uint32_t pagesPerLoad = buffer.Capacity() / rawPageSize_;

    auto cursor = bad_.begin();
    std::uint64_t p = 0;
    bool flag = true;
    bool stopped = false;
    // Each chip gets its own start request, while p is a physical byte address that carries on
    // across chips.
    for (std::uint32_t chip = 0; chip < id_.ChipCount && !stopped; ++chip) {
        const std::uint64_t chipEnd = (static_cast<std::uint64_t>(chip) + 1) * chipSize_;
        StartRun(run, chip, InChip(p));
        bool open = true;
        while (p < chipEnd && !stopped) {
            if (writing && p == 0) {
                // The pages before the table area, then on behind it: the table area on
                // the card is never written by this run.
                const std::uint32_t before = geometry_.TableOffset / pageSize_;
                if (before != 0) {
                    // A stream that runs dry before the table area ends the run with nothing more
                    // written.
                    if (buffer.FillFromStream(*io.in, before) == 0) {
                        stopped = true;
                        break;
                    }
                    buffer.WriteToDevice(*device_, buffer.Fill());
                }
                GLO_ASSERT(buffer.Fill() == 0);
                EndRun(run);
                const std::uint32_t after = geometry_.TableOffset + geometry_.TableLength;
                codec.SetPageNumber(after / pageSize_);
                buffer.ResetFill();
                StartRun(run, 0, after);
                // The stream's bytes for the table area are skipped so that the stream stays
                // aligned with card addresses.
                io.in->ignore(geometry_.TableLength);
                p += after;
                progress.Advance(after);
                continue;
            }
            // At a bad block, the open request is closed and the whole block is passed over. The
            // block still counts toward progress, so the full-card phases reach their total.
            if (cursor != bad_.end() && BlockStart(*cursor) == p) {
                GLO_ASSERT(buffer.Fill() == 0);
                EndRun(run);
                p += blockSize_;
                progress.Advance(blockSize_);
                codec.SetPageNumber(static_cast<std::uint32_t>(p / pageSize_));
                buffer.ResetFill();
                ++cursor;
                // A write request is re-issued only when the chip has bytes left; a read
                // request always is, and is closed at once below when the chip has none.
                if (!writing || p < chipEnd) {
                    StartRun(run, chip, InChip(p));
                } else {
                    open = false;
                }
                continue;
            }
            // A transfer stops at the chip end or the next bad block, whichever is nearer, and
            // takes at most one buffer load.
            std::uint64_t limit = chipEnd - p;
            if (cursor != bad_.end()) {
                limit = std::min(limit, BlockStart(*cursor) - p);
            }
            const auto pages = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(limit / pageSize_, pagesPerLoad));
            GLO_ASSERT(pages != 0);
            std::uint64_t done = static_cast<std::uint64_t>(pages) * pageSize_;
            switch (run) {
                case Run_t::ReadAll:
                    // Zero bytes from the device stop the run.
                    if (buffer.ReadFromDevice(*device_, pages * rawPageSize_) == 0) {
                        stopped = true;
                        break;
                    }
                    buffer.DrainToStream(*io.out);
                    break;
                case Run_t::Write: {
                    const std::uint32_t added = buffer.FillFromStream(*io.in, pages);
                    if (added == 0) {
                        stopped = true;
                        break;
                    }
                    buffer.WriteToDevice(*device_, buffer.Fill());
                    // A short stream may supply fewer pages than asked for, and p and progress
                    // advance only by what was written.
                    done = static_cast<std::uint64_t>(added) * pageSize_;
                    break;
                }
                case Run_t::Verify: {
                    // The stream running out ends verification without a mismatch;
                    // VerifyWithStream then decides the result.
                    if (io.in->remaining() == 0 || io.in->eof()) {
                        stopped = true;
                        break;
                    }
                    if (buffer.ReadFromDevice(*device_, pages * rawPageSize_) == 0) {
                        stopped = true;
                        break;
                    }
                    bool equal = true;
                    // A mismatch clears the result; equal data with nothing compared means the
                    // stream has ended.
                    const std::uint32_t compared = buffer.CompareDrain(*io.in, equal);
                    if (!equal) {
                        flag = false;
                        stopped = true;
                    } else if (compared == 0) {
                        stopped = true;
                    }
                    break;
                }
                case Run_t::Blank: {
                    if (buffer.ReadFromDevice(*device_, pages * rawPageSize_) == 0) {
                        stopped = true;
                        break;
                    }
                    bool blank = true;
                    // Any data that is not blank in this load clears the result and ends the run.
                    buffer.BlankDrain(blank);
                    if (!blank) {
                        flag = false;
                        stopped = true;
                    }
                    break;
                }
            }
            if (stopped && done == 0) {
                break;
            }
            p += done;
            progress.Advance(done);
            // What a verify or blank test left undecided in the buffer is not needed: the
            // run ends here.
            if (stopped) {
                break;
            }
            if (!writing) {
                buffer.ResetFill();
            }
        }
        // open is false only when, after a bad block at a chip's end, a write request was not
        // re-issued, so there is no request left to close.
        if (open) {
            EndRun(run);
        }
    }
    // True unless a verify found a mismatch or a blank test found data; a read-all or a write
    // never clears it.
    return flag;
}

void DataCard_t::ReadAllToStream(bin::ostream& out, RunProgress_t& progress) {
    Stream_t io;
    io.out = &out;
    // The result is dropped because a read-all never clears it.
    RunStream(Run_t::ReadAll, io, progress);
}

void DataCard_t::WriteFromStream(bin::istream& in, std::uint64_t total, RunProgress_t& progress) {
    Stream_t io;
    io.in = &in;
    io.total = total;
    RunStream(Run_t::Write, io, progress);
}

bool DataCard_t::VerifyWithStream(bin::istream& in, std::uint64_t total, RunProgress_t& progress) {
    Stream_t io;
    io.in = &in;
    io.total = total;
    // A mismatch fails at once; otherwise the stream must also have been used up.
    if (!RunStream(Run_t::Verify, io, progress)) {
        return false;
    }
    // Bytes the card has no room for are not on it: such a stream does not verify.
    return in.remaining() == 0 || in.remaining() == bin::istream::kNoEnd || in.eof();
}

bool DataCard_t::IsCardBlank(RunProgress_t& progress) {
    Stream_t io;
    // A blank test only reads from the card, so no stream is attached.
    return RunStream(Run_t::Blank, io, progress);
}

}  // namespace usb
