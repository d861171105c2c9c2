/*
 * Reads and writes a card one page at a time through the programmer's start and end commands,
 * splitting card-wide addresses into a chip number and an address within it. Page bytes pass
 * through the buffer, which holds the page codec, between the device and two page-sized images.
 * ReadPage fills readImage_, while WritePage sends writeImage_ and then reads the page back into
 * readImage_ to compare. ReadBytes and WriteBytes walk a byte range over these page calls.
 */
#include "usb/card/RawCard.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "glo/Exception.h"
#include "usb/Exception.h"
#include "usb/card/CardGeometry.h"
#include "usb/device/DataCardDevice.h"

namespace usb {
namespace {

// Costs one description request; any description containing kHighSpeedModel selects the high-speed
// unit.
std::uint32_t ChooseTransferUnit(DataCardDevice_t& device, std::uint32_t rawPageSize) {
    const bool highSpeed = device.GetDescription().find(kHighSpeedModel) != std::string::npos;
    return RawCard_t::TransferUnitFor(rawPageSize, highSpeed);
}

}  // namespace

std::uint32_t RawCard_t::TransferUnitFor(std::uint32_t rawPageSize, bool highSpeed) noexcept {
    if (highSpeed) {
        return (rawPageSize + 263U) & ~std::uint32_t{263};
    }
    // Rounds up to a multiple of 64: 2112 stays 2112, and 528 becomes 576.
    return (rawPageSize + 63U) & ~std::uint32_t{63};
}

// Members initialise in declaration order, so transferUnit_ reads an rawPageSize_ that is already
// set, and buffer_ is built after transferUnit_. The masks isolate in-page and in-block offsets
// only when those sizes are powers of two.
RawCard_t::RawCard_t(DataCardDevice_t& device, const CardGeometry_t& geometry, bool readFlag)
    : device_(device),
      geometry_(geometry),
      dataSize_(geometry.DataSize()),
      spareSize_(geometry.SpareSize),
      blockSize_(geometry.BlockSize()),
      rawPageSize_(geometry.RawPageSize()),
      eraseCycles_(geometry.EraseCycles),
      accessCycles_(geometry.AccessCycles),
      readFlag_(readFlag),
      transferUnit_(ChooseTransferUnit(device, rawPageSize_)),
      readImage_(dataSize_),
      writeImage_(dataSize_),
      pageMask_(dataSize_ - 1),
      blockMask_(blockSize_ - 1),
      buffer_(geometry, transferUnit_) {}

// With ChipShift 30, address 0x40000800 gives chip 1 and in-chip address 0x800; a chip number
// above 255 fails the assertion instead of being truncated.
RawCard_t::Place RawCard_t::Locate(std::uint64_t address) const {
    const std::uint64_t chip = address >> geometry_.ChipShift;
    GLO_ASSERT(chip <= 0xFF);
    const std::uint64_t inChip = address & ((std::uint64_t{1} << geometry_.ChipShift) - 1);
    return {static_cast<std::uint8_t>(chip), static_cast<std::uint32_t>(inChip)};
}

void RawCard_t::ReadPage(std::uint64_t address) {
    GLO_ASSERT((address & pageMask_) == 0);
    Page_t& codec = buffer_.Codec();
    codec.SetPageNumber(static_cast<std::uint32_t>(address / dataSize_));
    // Emptied first so bytes left from an earlier transfer stay out of this page.
    buffer_.ResetFill();
    const Place at = Locate(address);
    device_.StartRead(at.chip, at.address, accessCycles_, dataSize_, readFlag_);
    buffer_.ReadFromDevice(device_, transferUnit_);
    const std::uint32_t got = buffer_.DrainToMemory(readImage_.data(), dataSize_, 0);
    GLO_ASSERT(got == dataSize_);
    device_.EndRead();
}

void RawCard_t::WritePage(std::uint64_t address) {
    GLO_ASSERT((address & pageMask_) == 0);
    Page_t& codec = buffer_.Codec();
    codec.SetPageNumber(static_cast<std::uint32_t>(address / dataSize_));
    buffer_.ResetFill();
    const Place at = Locate(address);
    device_.StartWrite(at.chip, at.address, accessCycles_, dataSize_);
    const std::uint32_t used = buffer_.FillFromMemory(writeImage_.data(), dataSize_, 0);
    GLO_ASSERT(used == dataSize_);
    buffer_.WriteToDevice(device_, buffer_.Fill());
    device_.EndWrite();
    // The read-back overwrites readImage_ with what the card now holds.
    ReadPage(address);
    if (readImage_ != writeImage_) {
        throw CardCorrupted_t(GLO_HERE);
    }
}

std::uint32_t RawCard_t::ReadBytes(std::uint64_t address, std::uint8_t* destination,
                                   std::uint32_t n) {
    // With data size 2048, address 3000 and n 2000, page 2048 from offset 952 gives 1096 bytes,
    // then page 4096 gives 904. An n of 0 reads nothing.
    std::uint64_t page = address & ~std::uint64_t{pageMask_};
    std::uint32_t offset = static_cast<std::uint32_t>(address & pageMask_);
    std::uint32_t done = 0;
    while (done < n) {
        ReadPage(page);
        const std::uint32_t take = std::min(dataSize_ - offset, n - done);
        std::memcpy(destination + done, readImage_.data() + offset, take);
        done += take;
        offset = 0;
        page += dataSize_;
    }
    return n;
}

void RawCard_t::ReadRawPage(std::uint64_t address, std::uint8_t* raw) {
    GLO_ASSERT((address & pageMask_) == 0);
    const Place at = Locate(address);
    buffer_.ResetFill();
    device_.StartRead(at.chip, at.address, accessCycles_, dataSize_, readFlag_);
    const std::uint32_t got = buffer_.ReadFromDevice(device_, transferUnit_);
    GLO_ASSERT(got >= rawPageSize_);
    // Copied straight from the buffer, skipping the drain that ReadPage uses; the buffer is
    // emptied again afterwards.
    std::memcpy(raw, buffer_.Data(), rawPageSize_);
    buffer_.ResetFill();
    device_.EndRead();
}

Page_t& RawCard_t::Codec() noexcept {
    return buffer_.Codec();
}

std::uint32_t RawCard_t::WriteBytes(std::uint64_t address, const std::uint8_t* source,
                                    std::uint32_t n) {
    std::uint64_t page = address & ~std::uint64_t{pageMask_};
    std::uint32_t offset = static_cast<std::uint32_t>(address & pageMask_);
    std::uint32_t done = 0;
    while (done < n) {
        // Refilled every pass so bytes of the previous page do not carry into this one.
        std::fill(writeImage_.begin(), writeImage_.end(), std::uint8_t{0xFF});
        const std::uint32_t take = std::min(dataSize_ - offset, n - done);
        std::memcpy(writeImage_.data() + offset, source + done, take);
        WritePage(page);
        done += take;
        offset = 0;
        page += dataSize_;
    }
    return n;
}

}  // namespace usb
