#include "usb/BadBlockTable.h"

#include <cstring>

#include "bin/Byte.h"
#include "glo/Exception.h"
#include "usb/BadBlockTableLayout.h"
#include "usb/BbtCorrupted.h"
#include "usb/BbtNoSpare.h"
#include "usb/CardGeometry.h"
#include "usb/DataCardDevice.h"
#include "usb/RawCard.h"

namespace usb {

namespace layout = bbt_layout;

namespace {

std::uint8_t ByteSum(const std::uint8_t* p, std::uint32_t n) {
    unsigned sum = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        sum += p[i];
    }
    return static_cast<std::uint8_t>(sum);
}

}  // namespace

BadBlockTable_t::BadBlockTable_t() = default;

BadBlockTable_t::BadBlockTable_t(DataCardDevice_t& device, const CardGeometry_t& geometry,
                                 RawCard_t& card, bool leaveCard)
    : device_(&device),
      geometry_(&geometry),
      card_(&card),
      scratch_(geometry.TableLength),
      eraseCycles_(geometry.EraseCycles),
      blockSize_(geometry.BlockSize()) {
    GLO_ASSERT(geometry.TableLength >= layout::kMaxRecordSize);
    GLO_ASSERT(geometry.TableOffset + geometry.TableLength <= blockSize_);
    device.ResetDevice();
    if (!LoadFrom(0)) {
        if (!SalvageBlockZero()) {
            LoadFromCopies();
        }
        if (!leaveCard) {
            RewriteBlockZero();
        }
    }
    opened_ = Save();
}

void BadBlockTable_t::Clear() {
    badBlocks_.clear();
    creator_.Reset();
    reserveByte_.Reset();
    extraWord_.Reset();
}

BadBlockTable_t::Contents BadBlockTable_t::Save() const {
    return {badBlocks_, creator_, reserveByte_, extraWord_};
}

void BadBlockTable_t::Restore(const Contents& contents) {
    badBlocks_ = contents.badBlocks;
    creator_ = contents.creator;
    reserveByte_ = contents.reserveByte;
    extraWord_ = contents.extraWord;
}

bool BadBlockTable_t::Parse(const std::uint8_t* image, std::uint32_t length) {
    GLO_ASSERT(image != nullptr && length >= layout::kMaxRecordSize);
    Clear();
    if (std::memcmp(image + layout::kMagicOffset, layout::kMagic, layout::kMagicSize) != 0) {
        return false;
    }
    const std::uint32_t n = bin::LoadLE<std::uint16_t>(image + layout::kCountOffset);
    if (n > layout::kMaxEntries) {
        throw BbtCorrupted_t(GLO_HERE);
    }
    const std::uint32_t entriesEnd = layout::kEntriesOffset + layout::kEntrySize * n;
    if (ByteSum(image, entriesEnd) != 0) {
        throw BbtCorrupted_t(GLO_HERE);
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        badBlocks_.insert(
            bin::LoadLE<std::uint16_t>(image + layout::kEntriesOffset + layout::kEntrySize * i));
    }
    const std::uint8_t creator = image[entriesEnd + layout::kCreatorAfter];
    if (creator <= static_cast<std::uint8_t>(Creator_t::Service)) {
        creator_ = static_cast<Creator_t>(creator);
    }
    reserveByte_ = image[entriesEnd + layout::kReserveAfter];
    const std::uint32_t extra =
        bin::LoadLE<std::uint32_t>(image + entriesEnd + layout::kExtraAfter);
    if (extra != 0) {
        extraWord_ = extra;
    }
    return true;
}

void BadBlockTable_t::Serialize(std::uint8_t* image, std::uint32_t length) const {
    GLO_ASSERT(image != nullptr && length >= layout::kMaxRecordSize);
    if (badBlocks_.size() > layout::kMaxEntries) {
        throw glo::Exception_t(GLO_HERE);
    }
    std::memset(image, 0, length);
    std::memcpy(image + layout::kMagicOffset, layout::kMagic, layout::kMagicSize);
    const auto n = static_cast<std::uint32_t>(badBlocks_.size());
    bin::StoreLE<std::uint16_t>(image + layout::kCountOffset, static_cast<std::uint16_t>(n));
    std::uint32_t at = layout::kEntriesOffset;
    for (const std::uint16_t block : badBlocks_) {
        bin::StoreLE<std::uint16_t>(image + at, block);
        at += layout::kEntrySize;
    }
    image[layout::kChecksumOffset] = static_cast<std::uint8_t>(0U - ByteSum(image, at));
    image[at + layout::kCreatorAfter] =
        creator_.IsSet() ? static_cast<std::uint8_t>(*creator_) : std::uint8_t{0};
    image[at + layout::kReserveAfter] = reserveByte_.IsSet() ? *reserveByte_ : std::uint8_t{0};
    bin::StoreLE<std::uint32_t>(image + at + layout::kExtraAfter,
                                extraWord_.IsSet() ? *extraWord_ : 0U);
}

std::uint64_t BadBlockTable_t::BlockAddress(std::uint32_t block) const {
    return static_cast<std::uint64_t>(block) * blockSize_;
}

bool BadBlockTable_t::LoadFrom(std::uint32_t block) {
    GLO_ASSERT(card_ != nullptr);
    bool found = false;
    try {
        const std::uint32_t got = card_->ReadBytes(BlockAddress(block) + geometry_->TableOffset,
                                                   scratch_.data(), geometry_->TableLength);
        GLO_ASSERT(got == geometry_->TableLength);
        found = Parse(scratch_.data(), geometry_->TableLength);
    } catch (const CardCorrupted_t&) {
        Clear();
        found = false;
    }
    return found;
}

// A table area whose page fails its check may still hold an intact record: the damage can
// lie in the spare area or in the zeros behind the record. The record's own checksum
// decides; the trailer it does not cover is taken as it reads.
bool BadBlockTable_t::SalvageBlockZero() {
    try {
        card_->ReadBytesUnchecked(geometry_->TableOffset, scratch_.data(), geometry_->TableLength);
        return Parse(scratch_.data(), geometry_->TableLength);
    } catch (const CardCorrupted_t&) {
        Clear();
        return false;
    }
}

bool BadBlockTable_t::LoadFromCopies() {
    for (std::uint32_t block = 1; block <= layout::kLastCopyBlock; ++block) {
        if (LoadFrom(block)) {
            return true;
        }
    }
    return false;
}

void BadBlockTable_t::EraseBlock(std::uint32_t block) {
    const std::uint64_t address = BlockAddress(block);
    const std::uint64_t chip = address >> geometry_->ChipShift;
    GLO_ASSERT(chip <= 0xFF);
    const auto inChip =
        static_cast<std::uint32_t>(address & ((std::uint64_t{1} << geometry_->ChipShift) - 1));
    device_->EraseBlocks(static_cast<std::uint8_t>(chip), inChip, eraseCycles_, 1, blockSize_);
    device_->AwaitAck(static_cast<std::uint32_t>(chip), 0);
}

void BadBlockTable_t::WriteTableInto(std::uint32_t block) {
    Serialize(scratch_.data(), geometry_->TableLength);
    const std::uint32_t went = card_->WriteBytes(BlockAddress(block) + geometry_->TableOffset,
                                                 scratch_.data(), geometry_->TableLength);
    GLO_ASSERT(went == geometry_->TableLength);
}

// The table area's own pages are not read: the table replaces them. When another page of
// block 0 cannot be read, block 0 is left as it is rather than rewritten without that
// page: nothing is lost at opening, readers still see the damage, and the next erase of
// block 0 puts the table back.
void BadBlockTable_t::RewriteBlockZero() {
    GLO_ASSERT(card_ != nullptr);
    const std::uint32_t pageSize = geometry_->DataSize();
    std::vector<std::uint8_t> image(blockSize_, 0xFF);
    for (std::uint32_t at = 0; at < blockSize_; at += pageSize) {
        if (at >= geometry_->TableOffset && at < geometry_->TableOffset + geometry_->TableLength) {
            continue;
        }
        try {
            const std::uint32_t got = card_->ReadBytes(at, image.data() + at, pageSize);
            GLO_ASSERT(got == pageSize);
        } catch (const CardCorrupted_t&) {
            return;
        }
    }
    EraseBlock(0);
    Serialize(image.data() + geometry_->TableOffset, geometry_->TableLength);
    const std::uint32_t went = card_->WriteBytes(0, image.data(), blockSize_);
    GLO_ASSERT(went == blockSize_);
}

// The table parked is the one loaded when the card was opened, whatever block 0 reads now:
// that table stays the truth for as long as the card is open. Only blocks 1 to 40 can take
// the copy, since only they are searched when a card is opened without a table in block 0.
BadBlockTable_t::EraseBackup_t BadBlockTable_t::PrepareErase(bool keepContent) {
    GLO_ASSERT(card_ != nullptr);
    Restore(opened_);
    std::uint32_t spare = 1;
    while (spare <= layout::kLastCopyBlock && IsBad(spare)) {
        ++spare;
    }
    if (spare > layout::kLastCopyBlock) {
        throw BbtNoSpare_t(GLO_HERE);
    }
    EraseBackup_t backup;
    backup.Block = spare;
    if (keepContent) {
        backup.Content.resize(blockSize_);
        const std::uint32_t got =
            card_->ReadBytes(BlockAddress(spare), backup.Content.data(), blockSize_);
        GLO_ASSERT(got == blockSize_);
    }
    EraseBlock(spare);
    WriteTableInto(spare);
    return backup;
}

// Block 0 always gets the table loaded at opening back. The parked copy is only needed when
// this process does not get that far (a power failure): the next opening finds it then.
void BadBlockTable_t::RestoreAfterErase(const EraseBackup_t& backup) {
    GLO_ASSERT(card_ != nullptr);
    EraseBlock(0);
    Restore(opened_);
    WriteTableInto(0);
    if (backup.Block == 0) {
        return;
    }
    EraseBlock(backup.Block);
    if (backup.Content.empty()) {
        return;
    }
    GLO_ASSERT(backup.Content.size() == blockSize_);
    const std::uint32_t went =
        card_->WriteBytes(BlockAddress(backup.Block), backup.Content.data(), blockSize_);
    GLO_ASSERT(went == blockSize_);
}

}  // namespace usb
