#include "usb/card/BadBlockTable.h"

#include <cstring>

#include "bin/Byte.h"
#include "glo/Exception.h"
#include "usb/card/BadBlockTableLayout.h"
#include "usb/card/BbtCorrupted.h"
#include "usb/card/BbtDamaged.h"
#include "usb/card/BbtNoSpare.h"
#include "usb/card/CardGeometry.h"
#include "usb/card/EraseFailed.h"
#include "usb/card/RawCard.h"
#include "usb/device/DataCardDevice.h"
#include "usb/page/Page.h"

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
                                 RawCard_t& card, std::uint32_t blockCount, bool leaveCard)
    : device_(&device),
      geometry_(&geometry),
      card_(&card),
      scratch_(geometry.TableLength),
      eraseCycles_(geometry.EraseCycles),
      blockSize_(geometry.BlockSize()),
      blockCount_(blockCount) {
    GLO_ASSERT(geometry.TableLength >= layout::kMaxRecordSize);
    GLO_ASSERT(geometry.TableOffset + geometry.TableLength <= blockSize_);
    device.ResetDevice();
    const Area_t blockZero = Probe(0);
    if (blockZero == Area_t::Table) {
        source_ = Source_t::BlockZero;
    } else {
        // Block 0's record is damaged or missing. A sound copy beats anything read from
        // block 0 without its check; only a card whose block 0 plainly holds no table gets
        // an empty one. A damaged table is never replaced by a guess.
        bool damagedCopy = false;
        if (LoadFromCopies(damagedCopy)) {
            source_ = Source_t::Copy;
        } else if (blockZero == Area_t::Empty && !damagedCopy) {
            source_ = Source_t::None;
        } else if (blockZero == Area_t::Damaged) {
            source_ = SalvageBlockZero();
        } else {
            source_ = Source_t::Damaged;
        }
        if (!leaveCard && Trusted()) {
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
    return Probe(block) == Area_t::Table;
}

BadBlockTable_t::Area_t BadBlockTable_t::Probe(std::uint32_t block) {
    GLO_ASSERT(card_ != nullptr);
    try {
        const std::uint32_t got = card_->ReadBytes(BlockAddress(block) + geometry_->TableOffset,
                                                   scratch_.data(), geometry_->TableLength);
        GLO_ASSERT(got == geometry_->TableLength);
        return Parse(scratch_.data(), geometry_->TableLength) ? Area_t::Table : Area_t::Empty;
    } catch (const CardCorrupted_t&) {
        // A page failing its check, or the magic before a record that is not sound.
        Clear();
        return Area_t::Damaged;
    }
}

bool BadBlockTable_t::Plausible(const std::uint8_t* image, std::uint32_t blockCount) {
    if (std::memcmp(image + layout::kMagicOffset, layout::kMagic, layout::kMagicSize) != 0) {
        return false;
    }
    const std::uint32_t n = bin::LoadLE<std::uint16_t>(image + layout::kCountOffset);
    if (n > layout::kMaxEntries) {
        return false;
    }
    std::uint32_t last = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t entry =
            bin::LoadLE<std::uint16_t>(image + layout::kEntriesOffset + layout::kEntrySize * i);
        if (entry <= last || entry >= blockCount) {
            return false;
        }
        last = entry;
    }
    return true;
}

// A table area whose page fails its check may still hold an intact record: the damage can
// lie in the spare area, in the zeros behind the record, or in one bit of anything. Block 0's
// raw table pages are read once. Their data areas give the record as it reads; its 8-bit sum
// is a weak witness (two flipped bits can cancel in it), so it must also make sense for this
// card, and even then it is good enough for looking only (Salvaged). With the zeros behind
// that record put back, the pages' own check (CRC and correction word) confirms the record as
// strongly as undamaged pages would (Repaired).
BadBlockTable_t::Source_t BadBlockTable_t::SalvageBlockZero() {
    const std::uint32_t pageSize = geometry_->DataSize();
    const std::uint32_t rawSize = geometry_->RawPageSize();
    const std::uint32_t pages = geometry_->TableLength / pageSize;
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(pages) * rawSize);
    try {
        for (std::uint32_t k = 0; k < pages; ++k) {
            card_->ReadRawPage(geometry_->TableOffset + k * pageSize, raw.data() + k * rawSize);
            std::memcpy(scratch_.data() + k * pageSize, raw.data() + k * rawSize, pageSize);
        }
        if (!Plausible(scratch_.data(), blockCount_) ||
            !Parse(scratch_.data(), geometry_->TableLength)) {
            Clear();
            return Source_t::Damaged;
        }
    } catch (const CardCorrupted_t&) {
        Clear();
        return Source_t::Damaged;
    }
    const Contents salvaged = Save();
    const std::uint32_t recordEnd = layout::kEntriesOffset +
                                    layout::kEntrySize * static_cast<std::uint32_t>(Count()) +
                                    layout::kTrailerSize;
    Page_t& codec = card_->Codec();
    try {
        for (std::uint32_t k = 0; k < pages; ++k) {
            std::uint8_t* page = raw.data() + k * rawSize;
            const std::uint32_t at = k * pageSize;
            if (recordEnd < at + pageSize) {
                const std::uint32_t from = recordEnd > at ? recordEnd - at : 0;
                std::memset(page + from, 0, pageSize - from);
            }
            codec.SetPageNumber((geometry_->TableOffset + at) / pageSize);
            codec.CheckPage(page);
            std::memcpy(scratch_.data() + at, page, pageSize);
        }
        if (Plausible(scratch_.data(), blockCount_) &&
            Parse(scratch_.data(), geometry_->TableLength)) {
            return Source_t::Repaired;
        }
    } catch (const CardCorrupted_t&) {
    }
    Restore(salvaged);
    return Source_t::Salvaged;
}

// A copy's pages passed their check; it must still make sense for this card, since a copy
// is written into block 0 when it is found.
bool BadBlockTable_t::LoadFromCopies(bool& damagedCopy) {
    for (std::uint32_t block = 1; block <= layout::kLastCopyBlock && block < blockCount_; ++block) {
        const Area_t area = Probe(block);
        if (area == Area_t::Table && Plausible(scratch_.data(), blockCount_)) {
            return true;
        }
        // A table area that fails its check may be a copy whose magic was hit too (or a
        // factory bad block): it cannot be told from one, so the card is not blank.
        damagedCopy = damagedCopy || area != Area_t::Empty;
        Clear();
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
    if (!Trusted()) {
        throw BbtDamaged_t(GLO_HERE);
    }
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
    if (!Trusted()) {
        throw BbtDamaged_t(GLO_HERE);
    }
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
    if (!Trusted()) {
        throw BbtDamaged_t(GLO_HERE);
    }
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

// ---------------------------------------------------------------------------------------
// Rebuilding a lost table

bool BadBlockTable_t::TryEraseBlock(std::uint32_t block) {
    try {
        EraseBlock(block);
    } catch (const EraseFailed_t&) {
        return false;
    }
    return true;
}

// A block is good when it erases, holds a pattern that is different in every page (so a
// block that answers with another page's bytes is caught), and erases again.
bool BadBlockTable_t::TestBlock(std::uint32_t block, std::vector<std::uint8_t>& pattern) {
    if (!TryEraseBlock(block)) {
        return false;
    }
    for (std::uint32_t i = 0; i < blockSize_; ++i) {
        pattern[i] = static_cast<std::uint8_t>((i * 0x9E + block * 0x3B + (i >> 9) * 0x55) ^ 0xA5);
    }
    try {
        // Every page is read back and compared as it is written.
        const std::uint32_t went =
            card_->WriteBytes(BlockAddress(block), pattern.data(), blockSize_);
        GLO_ASSERT(went == blockSize_);
    } catch (const CardCorrupted_t&) {
        return false;
    }
    return TryEraseBlock(block);
}

void BadBlockTable_t::Rebuild(const std::function<void(std::uint32_t done)>& tested) {
    GLO_ASSERT(card_ != nullptr);
    std::vector<std::uint8_t> pattern(blockSize_);
    std::set<std::uint16_t> found;
    for (std::uint32_t block = 0; block < blockCount_; ++block) {
        if (!TestBlock(block, pattern)) {
            if (block == 0) {
                throw Exception_t(GLO_HERE,
                                  "Block 0 of the card failed its test: the card cannot hold a "
                                  "bad block table and cannot be used.");
            }
            if (block > 0xFFFF || found.size() == layout::kMaxEntries) {
                throw Exception_t(GLO_HERE,
                                  "More than 160 blocks of the card failed their test: the "
                                  "card cannot be used.");
            }
            found.insert(static_cast<std::uint16_t>(block));
        }
        if (tested) {
            tested(block + 1);
        }
    }
    // Block 0 is erased now; the table goes into its table area and the rest stays erased.
    Restore(opened_);
    badBlocks_ = std::move(found);
    WriteTableInto(0);
    source_ = Source_t::BlockZero;
    opened_ = Save();
}

}  // namespace usb
