/*
 * Writes update data files through a fixed buffer to a sink while keeping the output's one-byte
 * running sum. Type and length fields, header bytes, record data and summed raw bytes all add to
 * the sum. A checksum record writes the byte that brings the sum to 0 and then starts the sum
 * again. The end record and padding data are not counted, since zero data adds nothing. Nothing
 * flushes on its own at the end: Flush must be called before the writer goes away, or the last
 * buffered bytes never reach the sink.
 */
#include "app/VupWriter.h"

#include <cstring>

#include "app/VupBuildFacts.h"
#include "app/VupByteSum.h"
#include "app/VupFormat.h"

namespace app {

// The buffer is left uninitialised; only its first `used` bytes are ever passed on.
VupWriter_t::VupWriter_t(VupSinkIntf_t& out)
    : sink(out), buffer(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)) {}

// Put never touches the sum; its callers do. For example, with used = 200K and size = 100K, the
// buffer is flushed and then the 100K are copied in.
void VupWriter_t::Put(const std::uint8_t* data, std::size_t size) {
    if (size > kBufferSize - used) {
        Flush();
        // Blocks as large as the buffer skip it and go straight to the sink after the flush, which
        // keeps the output in order.
        if (size >= kBufferSize) {
            sink.Write(data, size);
            written += size;
            return;
        }
    }
    std::memcpy(buffer.get() + used, data, size);
    used += size;
}

void VupWriter_t::PutField(std::uint16_t value) {
    // Little-endian, low byte first: 0x0102 is written as 02 01.
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value & 0xFF),
                                   static_cast<std::uint8_t>(value >> 8)};
    sum = static_cast<std::uint8_t>(sum + bytes[0] + bytes[1]);
    Put(bytes, 2);
}

void VupWriter_t::WriteHeader() {
    const auto* magic = reinterpret_cast<const std::uint8_t*>(vup::kMagic);
    // Added to the sum rather than assigned, so the header only starts a correct stretch when it
    // is the first thing written, while the sum is still 0.
    sum = static_cast<std::uint8_t>(sum + vup::ByteSum(magic, vup::kMagicSize));
    Put(magic, vup::kMagicSize);
    PutField(vup::kFormatVersion);
}

void VupWriter_t::WriteChecksumRecord() {
    PutField(vup::kTypeChecksum);
    PutField(vup::kChecksumLength);
    // The record's type and length fields are already in `sum`, so they are covered too. Example:
    // sum 0x37 gives check 0xC9, and 0x37 + 0xC9 = 0x100, which is 0 in a byte. A sum of 0 gives
    // 0x100, which casts to 0.
    const std::uint8_t check = static_cast<std::uint8_t>(0x100 - sum);
    // Matches the reader, whose sum is 0 after every checksum record it accepts.
    sum = 0;
    Put(&check, 1);
}

void VupWriter_t::WritePaddingRecord(std::uint16_t length) {
    PutField(vup::kTypePadding);
    PutField(length);
    static constexpr std::uint8_t kZeros[256] = {};
    // Zeros come in chunks of at most 256 from a static array. A length of 0 writes only the four
    // header bytes.
    for (std::size_t left = length; left != 0;) {
        const std::size_t n = left < sizeof kZeros ? left : sizeof kZeros;
        Put(kZeros, n);
        left -= n;
    }
}

void VupWriter_t::WriteRecord(std::uint16_t type, const std::uint8_t* data, std::uint16_t length,
                              std::uint8_t dataSum) {
    PutField(type);
    PutField(length);
    // The caller's dataSum is used unchecked. If it does not match the data, the next checksum
    // byte will not bring a reader's sum to 0.
    sum = static_cast<std::uint8_t>(sum + dataSum);
    Put(data, length);
}

void VupWriter_t::WriteRecord(std::uint16_t type, const std::uint8_t* data, std::uint16_t length) {
    WriteRecord(type, data, length, vup::ByteSum(data, length));
}

void VupWriter_t::WriteLeadingBlock() {
    WriteHeader();
    WriteChecksumRecord();
    WritePaddingRecord(vup::kFirstPaddingLength);
    const auto& id = vup::BuildIdentifier();
    WriteRecord(vup::kTypeIdentifier, id.data(), static_cast<std::uint16_t>(id.size()));
    const std::string& copyright = vup::CopyrightText();
    WriteRecord(vup::kTypeCopyright, reinterpret_cast<const std::uint8_t*>(copyright.data()),
                static_cast<std::uint16_t>(copyright.size()));
    WriteChecksumRecord();
    // Pad so that the block through this record is exactly kPaddedBlockSize bytes.
    const std::uint64_t padded = vup::kPaddedBlockSize - vup::kRecordHeaderSize;
    // Size() counts from the writer's first byte, so the block must be written first. The padding
    // record's four header bytes plus its data then end exactly at kPaddedBlockSize.
    WritePaddingRecord(static_cast<std::uint16_t>(padded - Size()));
    WriteChecksumRecord();
}

void VupWriter_t::WriteEndRecord() {
    const std::uint8_t end[vup::kEndRecordSize] = {0xFF, 0xFF, 0x00, 0x00};
    // Put is called directly, bypassing PutField, so these bytes stay out of the sum.
    Put(end, sizeof end);
}

void VupWriter_t::WriteRaw(const std::uint8_t* data, std::size_t size, bool summed) {
    if (summed) {
        // Unsummed bytes are left out of the running sum, so the next checksum record does not
        // cover them.
        sum = static_cast<std::uint8_t>(sum + vup::ByteSum(data, size));
    }
    Put(data, size);
}

void VupWriter_t::Flush() {
    if (used != 0) {
        // Count the bytes as written only once the sink took them.
        sink.Write(buffer.get(), used);
        written += used;
        used = 0;
    }
}

}  // namespace app
