#include "usb/BadBlockTable.h"

#include <cstring>

#include "glo/Exception.h"
#include "usb/BadBlockTableLayout.h"
#include "usb/BbtCorrupted.h"
#include "usb/CardGeometry.h"
#include "usb/DataCardDevice.h"
#include "usb/RawCard.h"

namespace usb {

namespace layout = bbt_layout;

namespace {

std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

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
                                 RawCard_t& card)
    : device_(&device),
      geometry_(&geometry),
      card_(&card),
      scratch_(geometry.TableLength),
      eraseCycles_(geometry.EraseCycles),
      blockSize_(geometry.BlockSize()) {
    GLO_ASSERT(geometry.TableLength >= layout::kMaxRecordSize);
    GLO_ASSERT(geometry.TableOffset + geometry.TableLength <= blockSize_);
    device.ResetDevice();
    if (LoadFrom(0)) {
        return;
    }
    LoadFromCopies();
    RewriteBlockZero();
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
    const std::uint32_t n = Get16(image + layout::kCountOffset);
    if (n > layout::kMaxEntries) {
        throw BbtCorrupted_t(GLO_HERE);
    }
    const std::uint32_t entriesEnd = layout::kEntriesOffset + layout::kEntrySize * n;
    if (ByteSum(image, entriesEnd) != 0) {
        throw BbtCorrupted_t(GLO_HERE);
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        badBlocks_.insert(Get16(image + layout::kEntriesOffset + layout::kEntrySize * i));
    }
    const std::uint8_t creator = image[entriesEnd + layout::kCreatorAfter];
    if (creator <= static_cast<std::uint8_t>(Creator_t::Service)) {
        creator_ = static_cast<Creator_t>(creator);
    }
    reserveByte_ = image[entriesEnd + layout::kReserveAfter];
    const std::uint32_t extra = Get32(image + entriesEnd + layout::kExtraAfter);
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
    Put16(image + layout::kCountOffset, static_cast<std::uint16_t>(n));
    std::uint32_t at = layout::kEntriesOffset;
    for (const std::uint16_t block : badBlocks_) {
        Put16(image + at, block);
        at += layout::kEntrySize;
    }
    image[layout::kChecksumOffset] = static_cast<std::uint8_t>(0U - ByteSum(image, at));
    image[at + layout::kCreatorAfter] =
        creator_.IsSet() ? static_cast<std::uint8_t>(*creator_) : std::uint8_t{0};
    image[at + layout::kReserveAfter] = reserveByte_.IsSet() ? *reserveByte_ : std::uint8_t{0};
    Put32(image + at + layout::kExtraAfter, extraWord_.IsSet() ? *extraWord_ : 0U);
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
    loaded_ = found;
    return found;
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

void BadBlockTable_t::RewriteBlockZero() {
    GLO_ASSERT(card_ != nullptr);
    std::vector<std::uint8_t> image(blockSize_);
    try {
        GLO_ASSERT(card_->ReadBytes(0, image.data(), blockSize_) == blockSize_);
    } catch (const CardCorrupted_t&) {
        // A power loss inside an erase or program of block 0 leaves pages that fail their
        // check. Keep every page that still reads and write the others as erased: a block 0
        // that cannot be read whole must not keep the card from getting its table back.
        const std::uint32_t page = geometry_->DataSize();
        for (std::uint32_t at = 0; at < blockSize_; at += page) {
            try {
                GLO_ASSERT(card_->ReadBytes(at, image.data() + at, page) == page);
            } catch (const CardCorrupted_t&) {
                std::memset(image.data() + at, 0xFF, page);
            }
        }
    }
    EraseBlock(0);
    Serialize(image.data() + geometry_->TableOffset, geometry_->TableLength);
    GLO_ASSERT(card_->WriteBytes(0, image.data(), blockSize_) == blockSize_);
    loaded_ = true;
}

BadBlockTable_t::EraseBackup_t BadBlockTable_t::PrepareErase() {
    GLO_ASSERT(card_ != nullptr);
    if (!LoadFrom(0)) {
        return {};
    }
    std::uint32_t spare = 1;
    while (IsBad(spare)) {
        ++spare;
    }
    EraseBackup_t backup;
    backup.Block = spare;
    backup.Content.resize(blockSize_);
    GLO_ASSERT(card_->ReadBytes(BlockAddress(spare), backup.Content.data(), blockSize_) ==
               blockSize_);
    EraseBlock(spare);
    WriteTableInto(spare);
    return backup;
}

// A copy that cannot be read back must not cost the table: the one held in memory, read
// from block 0 before the erase, goes back into block 0 instead.
void BadBlockTable_t::RestoreAfterErase(const EraseBackup_t& backup) {
    GLO_ASSERT(card_ != nullptr);
    EraseBlock(0);
    const Contents before = Save();
    const bool known = loaded_;
    if (backup.Block == 0) {
        if (!LoadFromCopies()) {
            if (!known) {
                return;
            }
            Restore(before);
            loaded_ = true;
        }
        WriteTableInto(0);
        return;
    }
    if (!LoadFrom(backup.Block)) {
        if (!known) {
            return;
        }
        Restore(before);
        loaded_ = true;
    }
    WriteTableInto(0);
    EraseBlock(backup.Block);
    GLO_ASSERT(backup.Content.size() == blockSize_);
    GLO_ASSERT(card_->WriteBytes(BlockAddress(backup.Block), backup.Content.data(), blockSize_) ==
               blockSize_);
}

}  // namespace usb
