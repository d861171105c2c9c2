#pragma once
// Single-page access to a card at card-wide byte addresses. Every page read is checked and
// repaired by the page codec; every page written is read back and compared.

#include <cstdint>
#include <vector>

#include "glo/NonCopyable.h"
#include "usb/card/Buffer.h"

namespace usb {

class DataCardDevice_t;
struct CardGeometry_t;

class RawCard_t : private glo::NonCopyable_t {
public:
    // Asks the programmer for its description to choose the transfer unit. The device and
    // the geometry are not owned and must outlive the raw card.
    RawCard_t(DataCardDevice_t& device, const CardGeometry_t& geometry, bool readFlag);

    // Reads the page at address (a multiple of the page size) into ReadImage().
    void ReadPage(std::uint64_t address);
    // Writes WriteImage() as the page at address, reads it back and compares; a difference
    // raises usb::CardCorrupted_t ("Data card is corrupted").
    void WritePage(std::uint64_t address);
    // n bytes from address, page by page. Returns n.
    std::uint32_t ReadBytes(std::uint64_t address, std::uint8_t* destination, std::uint32_t n);
    // The raw page (data area, then spare area) at a page address as the card holds it,
    // without the check (for salvaging what a damaged page still holds; the caller checks
    // it by other means); RawPageSize() bytes.
    void ReadRawPage(std::uint64_t address, std::uint8_t* raw);
    // The page codec of this card's transfers, to check raw pages read by ReadRawPage.
    Page_t& Codec() noexcept;
    // n bytes to address, page by page; page bytes outside the source are written as 0xFF.
    std::uint32_t WriteBytes(std::uint64_t address, const std::uint8_t* source, std::uint32_t n);

    const std::vector<std::uint8_t>& ReadImage() const noexcept { return readImage_; }
    std::vector<std::uint8_t>& WriteImage() noexcept { return writeImage_; }
    std::uint32_t DataSize() const noexcept { return dataSize_; }
    std::uint32_t TransferUnit() const noexcept { return transferUnit_; }

    // The transfer unit for one raw page: high-speed programmers move whole multiples of
    // their own unit, others whole multiples of 64 bytes.
    static std::uint32_t TransferUnitFor(std::uint32_t rawPageSize, bool highSpeed) noexcept;

private:
    struct Place {
        std::uint8_t chip;
        std::uint32_t address;  // within the chip
    };
    Place Locate(std::uint64_t address) const;

    DataCardDevice_t& device_;
    const CardGeometry_t& geometry_;
    std::uint32_t dataSize_;
    std::uint32_t spareSize_;
    std::uint32_t blockSize_;
    std::uint32_t rawPageSize_;
    std::uint8_t eraseCycles_;
    std::uint8_t accessCycles_;
    bool readFlag_;
    std::uint32_t transferUnit_;
    std::vector<std::uint8_t> readImage_;
    std::vector<std::uint8_t> writeImage_;
    std::uint32_t pageMask_;
    std::uint32_t blockMask_;
    Buffer_t buffer_;
};

}  // namespace usb
