#include "usb/card/DataCard.h"

#include <algorithm>
#include <string>

#include "bin/istream.h"
#include "bin/ostream.h"
#include "glo/Exception.h"
#include "usb/card/BadBlockTable.h"
#include "usb/card/BbtDamaged.h"
#include "usb/card/Buffer.h"
#include "usb/card/CardExtents.h"
#include "usb/card/DataCardBadTable.h"
#include "usb/card/IdentifyCard.h"
#include "usb/card/RawCard.h"
#include "usb/card/TransferRing.h"
#include "usb/device/DataCardDevice.h"
#include "usb/page/Page.h"

namespace usb {

std::uint8_t ChipNumber(std::uint64_t chip) {
    if (chip > 0xFF) {
        throw glo::OutOfRange_t(GLO_HERE,
                                "Chip number " + std::to_string(chip) + " is out of range");
    }
    return static_cast<std::uint8_t>(chip);
}

std::unique_ptr<DataCard_t> DataCard_t::OpenCard(Driver_t& driver, const thr::Event_t& cancel,
                                                 const std::string& deviceName,
                                                 glo::Optional_t<bool> readFlag, bool leaveCard) {
    auto device = std::make_unique<DataCardDevice_t>(driver, cancel, deviceName);
    const CardIdentity_t identity = IdentifyCard(*device);
    const bool flag = readFlag.IsSet() ? readFlag.Get() : identity.Geometry.ReadMode != 0;
    return std::unique_ptr<DataCard_t>(
        new DataCard_t(std::move(device), identity.Id, identity.Geometry, flag, leaveCard));
}

DataCard_t::DataCard_t(std::unique_ptr<DataCardDevice_t> device, const CardId_t& id,
                       const CardGeometry_t& geometry, bool readFlag, bool leaveCard)
    : device_(std::move(device)), id_(id), geometry_(geometry), readFlag_(readFlag) {
    raw_ = std::make_unique<RawCard_t>(*device_, geometry_, readFlag_);
    table_ = std::make_unique<BadBlockTable_t>(
        *device_, geometry_, *raw_, geometry_.BlocksPerChip() * id_.ChipCount, leaveCard);
    // Every operation treats block 0 as good: it holds the table. A table that says
    // otherwise cannot be worked with consistently, so the card is refused.
    if (table_->IsBad(0)) {
        throw DataCardBadTable_t(GLO_HERE);
    }
    // A card opened for changing needs a table it can trust: erasing or writing by a wrong
    // table destroys factory bad blocks' marks for good. Looking needs no more than what
    // was found.
    if (!leaveCard && !table_->Trusted()) {
        throw BbtDamaged_t(GLO_HERE);
    }
    bad_.assign(table_->BadBlocks().begin(), table_->BadBlocks().end());
    pageSize_ = geometry_.DataSize();
    spareSize_ = geometry_.SpareSize;
    rawPageSize_ = geometry_.RawPageSize();
    eraseCycles_ = geometry_.EraseCycles;
    accessCycles_ = geometry_.AccessCycles;
    chipSize_ = geometry_.ChipSize();
    blockSize_ = geometry_.BlockSize();
    pageMask_ = pageSize_ - 1;
    blocksPerChip_ = geometry_.BlocksPerChip();
}

DataCard_t::~DataCard_t() = default;

std::uint64_t DataCard_t::Capacity64() const {
    const std::uint64_t size = CardSize();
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
    const auto block = static_cast<std::uint32_t>(logical >> geometry_.BlockShift);
    return BlockStart(ToPhysicalBlock(block)) + (logical & (blockSize_ - 1));
}

std::uint64_t DataCard_t::RunLength(std::uint64_t physical) const {
    const std::uint64_t chipEnd = (physical / chipSize_ + 1) * chipSize_;
    const auto block = static_cast<std::uint32_t>(physical >> geometry_.BlockShift);
    const auto next = std::upper_bound(bad_.begin(), bad_.end(), block);
    const std::uint64_t end = next == bad_.end() ? chipEnd : std::min(chipEnd, BlockStart(*next));
    return end - physical;
}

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
    device_->StartRead(ChipNumber(physical / chipSize_), InChip(physical), accessCycles_, pageSize_,
                       readFlag_);
    buffer.ResetFill();
    buffer.Codec().SetPageNumber(static_cast<std::uint32_t>(physical / pageSize_));
    const std::uint32_t pagesPerLoad = buffer.Capacity() / rawPageSize_;
    std::uint32_t got = 0;
    while (got < length) {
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
    GLO_ASSERT(address + length <= Capacity64());
    GLO_ASSERT((address & pageMask_) == 0 && (length & pageMask_) == 0);
    Buffer_t buffer(geometry_, Buffer_t::kMaxTransfer);
    buffer.Codec().SetMaskReserved(true);
    std::uint64_t physical = ToPhysical(address);
    while (length != 0) {
        const auto n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(length, RunLength(physical)));
        ReadChunk(physical, destination, n, buffer);
        physical = SkipBad(physical + n);
        destination += n;
        length -= n;
    }
}

void DataCard_t::WriteChunk(std::uint64_t physical, const std::uint8_t* source,
                            std::uint32_t length, Buffer_t& buffer) {
    if (length == 0) {
        return;
    }
    device_->StartWrite(ChipNumber(physical / chipSize_), InChip(physical), accessCycles_,
                        pageSize_);
    buffer.ResetFill();
    buffer.Codec().SetPageNumber(static_cast<std::uint32_t>(physical / pageSize_));
    std::uint32_t done = 0;
    while (done < length) {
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
    GLO_ASSERT(address + length <= Capacity64());
    GLO_ASSERT((address & pageMask_) == 0 && (length & pageMask_) == 0);
    Buffer_t buffer(geometry_, Buffer_t::kMaxTransfer);
    if (address == 0) {
        // Block 0 goes around the table area: its source bytes are not written.
        GLO_ASSERT(length >= blockSize_);
        const std::uint32_t offset = geometry_.TableOffset;
        const std::uint32_t after = offset + geometry_.TableLength;
        WriteChunk(0, source, offset, buffer);
        progress.Advance(after);
        WriteChunk(after, source + after, blockSize_ - after, buffer);
        progress.Advance(blockSize_ - after);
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
    const std::uint32_t chip = firstBlock / blocksPerChip_;
    const std::uint32_t inChip = (firstBlock - chip * blocksPerChip_) << geometry_.BlockShift;
    device_->EraseBlocks(ChipNumber(chip), inChip, eraseCycles_, count, blockSize_);
    for (std::uint32_t i = 0; i < count; ++i) {
        device_->AwaitAck(chip, i);
        progress.Advance(stepPerBlock);
    }
}

void DataCard_t::EraseCard(RunProgress_t& progress) {
    progress.Begin(Phase_t::ErasingCard, TotalBlocks());
    // The copy parked in the spare block guards the table while block 0 is erased below; the
    // spare block's former content is neither read nor kept, since that block is erased too
    // (a page there that cannot be read does not stop the erase).
    table_->PrepareErase(false);
    auto cursor = bad_.begin();
    for (std::uint32_t chip = 0; chip < id_.ChipCount; ++chip) {
        const std::uint32_t end = (chip + 1) * blocksPerChip_;
        std::uint32_t block = chip * blocksPerChip_;
        while (block < end) {
            if (block == 0) {
                table_->RestoreAfterErase(BadBlockTable_t::EraseBackup_t{});
                progress.Advance(1);
                ++block;
                continue;
            }
            if (cursor != bad_.end() && *cursor == block) {
                ++cursor;
                progress.Advance(1);
                ++block;
                continue;
            }
            const std::uint32_t stop = cursor == bad_.end() ? end : std::min(end, *cursor);
            EraseRun(block, stop - block, progress, 1);
            block = stop;
        }
    }
}

void DataCard_t::EraseBytes(std::uint64_t address, std::uint64_t length,
                            thr::Progress_t& progress) {
    std::uint64_t first = address >> geometry_.BlockShift;
    std::uint64_t count = length >> geometry_.BlockShift;
    if (count == 0) {
        return;
    }
    if (first == 0) {
        const BadBlockTable_t::EraseBackup_t backup = table_->PrepareErase();
        table_->RestoreAfterErase(backup);
        progress.Advance(blockSize_);
        first = 1;
        --count;
    }
    GLO_ASSERT(first + count <= GoodBlocks());
    std::uint32_t block = ToPhysicalBlock(static_cast<std::uint32_t>(first));
    while (count != 0) {
        const std::uint32_t chipEnd = (block / blocksPerChip_ + 1) * blocksPerChip_;
        const auto next = std::upper_bound(bad_.begin(), bad_.end(), block);
        const std::uint32_t stop = next == bad_.end() ? chipEnd : std::min(chipEnd, *next);
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, stop - block));
        EraseRun(block, n, progress, blockSize_);
        block += n;
        count -= n;
        while (std::binary_search(bad_.begin(), bad_.end(), block)) {
            ++block;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Whole-card streaming runs

// One start request per extent to move (see CardExtents), bulk transfers of up to one
// buffer-load of raw pages in between, queued ahead (TransferRing_t): a run that writes
// encodes the next load while the last ones are on the bus, a run that reads asks for the
// next load before it takes the last one apart. Every queued transfer has completed before
// the extent's end request goes out, so a failed one is reported before the stream ends,
// naming the card address it carried.
void DataCard_t::RunStream(const RunBody_t& body, RunProgress_t& progress) {
    Buffer_t buffer(geometry_, Buffer_t::kMaxTransfer);
    buffer.Codec().SetMaskReserved(!body.Writing);
    TransferRing_t ring(*device_, buffer);
    std::uint64_t wanted = body.Wanted;
    using Kind_t = CardExtent_t::Kind_t;
    for (const CardExtent_t& extent : CardExtents(geometry_, id_.ChipCount, bad_, body.Writing)) {
        if (extent.Kind != Kind_t::Move) {
            if (extent.Kind == Kind_t::TableArea) {
                body.PassTableArea(extent.Length);
            }
            progress.Advance(extent.Length);
            continue;
        }
        if (!body.Writing && wanted == 0) {
            return;
        }
        const std::uint8_t chip = ChipNumber(extent.Start / chipSize_);
        if (body.Writing) {
            device_->StartWrite(chip, InChip(extent.Start), accessCycles_, pageSize_);
        } else {
            device_->StartRead(chip, InChip(extent.Start), accessCycles_, pageSize_, readFlag_);
        }
        buffer.Codec().SetPageNumber(static_cast<std::uint32_t>(extent.Start / pageSize_));
        buffer.ResetFill();
        const bool stop =
            body.Writing
                ? WriteExtent(body, extent.Start, extent.Length, buffer, ring, progress)
                : ReadExtent(body, extent.Start, extent.Length, wanted, buffer, ring, progress);
        if (body.Writing) {
            device_->EndWrite();
        } else {
            device_->EndRead();
        }
        if (stop) {
            return;
        }
    }
}

bool DataCard_t::WriteExtent(const RunBody_t& body, std::uint64_t start, std::uint64_t length,
                             Buffer_t& buffer, TransferRing_t& ring, RunProgress_t& progress) {
    const std::uint32_t pagesPerLoad = buffer.Capacity() / rawPageSize_;
    bool stop = false;
    for (std::uint64_t queued = 0; queued < length;) {
        const auto pages = static_cast<std::uint32_t>(
            std::min<std::uint64_t>((length - queued) / pageSize_, pagesPerLoad));
        const std::uint32_t added = body.Encode(buffer, pages);
        if (added == 0) {
            stop = true;
            break;
        }
        if (ring.Full()) {
            progress.Advance(ring.Complete(buffer));
        }
        const std::uint64_t bytes = std::uint64_t{added} * pageSize_;
        ring.QueueWrite(buffer, start + queued, bytes);
        queued += bytes;
    }
    while (ring.Pending() != 0) {
        progress.Advance(ring.Complete(buffer));
    }
    return stop;
}

bool DataCard_t::ReadExtent(const RunBody_t& body, std::uint64_t start, std::uint64_t length,
                            std::uint64_t& wanted, Buffer_t& buffer, TransferRing_t& ring,
                            RunProgress_t& progress) {
    const std::uint32_t pagesPerLoad = buffer.Capacity() / rawPageSize_;
    std::uint64_t queued = 0;
    const auto queueMore = [&] {
        while (!ring.Full() && queued < length && wanted != 0) {
            const std::uint64_t wantedPages = wanted / pageSize_ + (wanted % pageSize_ != 0);
            const auto pages = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                {(length - queued) / pageSize_, pagesPerLoad, wantedPages}));
            const std::uint64_t bytes = std::uint64_t{pages} * pageSize_;
            ring.QueueRead(pages * rawPageSize_, start + queued, bytes);
            queued += bytes;
            wanted -= std::min(wanted, bytes);
        }
    };
    queueMore();
    bool stop = false;
    while (ring.Pending() != 0 && !stop) {
        const std::uint64_t passed = ring.Complete(buffer);
        body.Drain(buffer, stop);
        buffer.ResetFill();
        if (body.Loaded) {
            body.Loaded(buffer.Codec());
        }
        progress.Advance(passed);
        if (!stop) {
            queueMore();
        }
    }
    // A run that stops early leaves reads it asked for ahead; they end with the stream.
    ring.Drop();
    return stop || wanted == 0;
}

void DataCard_t::ReadAllToStream(bin::ostream& out, RunProgress_t& progress) {
    progress.Begin(Phase_t::ReadingCard, CardSize());
    RunBody_t body;
    body.Drain = [&out](Buffer_t& buffer, bool&) { buffer.DrainToStream(out); };
    RunStream(body, progress);
}

void DataCard_t::WriteFromStream(bin::istream& in, std::uint64_t total, RunProgress_t& progress) {
    progress.Begin(Phase_t::TransferringData, total);
    RunBody_t body;
    body.Writing = true;
    body.Encode = [&in](Buffer_t& buffer, std::uint32_t pages) {
        return buffer.FillFromStream(in, pages);
    };
    body.PassTableArea = [&in](std::uint64_t length) { in.ignore(length); };
    RunStream(body, progress);
}

bool DataCard_t::VerifyWithStream(bin::istream& in, std::uint64_t total, RunProgress_t& progress) {
    progress.Begin(Phase_t::VerifyingCard, total);
    lastVerify_ = VerifyFacts_t{};
    bool equal = true;
    RunBody_t body;
    body.Loaded = [this](const Page_t& codec) {
        lastVerify_.Corrections = codec.Corrections();
        lastVerify_.FirstMismatch = codec.FirstMismatch();
    };
    body.Drain = [&](Buffer_t& buffer, bool& stop) {
        stop = buffer.CompareDrain(in, equal) == 0 || !equal || in.remaining() == 0 || in.eof();
    };
    // The stream's length, when it has one, bounds the read-ahead.
    if (const std::uint64_t remaining = in.remaining(); remaining != bin::istream::kNoEnd) {
        body.Wanted = remaining;
    }
    RunStream(body, progress);
    // Bytes the card has no room for are not on it: such a stream does not verify.
    return equal && (in.remaining() == 0 || in.remaining() == bin::istream::kNoEnd || in.eof());
}

bool DataCard_t::IsCardBlank(RunProgress_t& progress) {
    progress.Begin(Phase_t::CheckingBlank, CardSize());
    bool blank = true;
    RunBody_t body;
    body.Drain = [&blank](Buffer_t& buffer, bool& stop) {
        buffer.BlankDrain(blank);
        stop = !blank;
    };
    RunStream(body, progress);
    return blank;
}

void DataCard_t::RebuildTable(RunProgress_t& progress) {
    const std::uint32_t total = TotalBlocks();
    progress.Begin(Phase_t::ErasingCard, total);
    table_->Rebuild([&](std::uint32_t) { progress.Advance(1); });
    bad_.assign(table_->BadBlocks().begin(), table_->BadBlocks().end());
}

}  // namespace usb
