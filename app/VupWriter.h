#pragma once
// The writing side of repackaging: records written through a fixed buffer to a sink, with
// the output's running checksum (it starts at zero with the first byte written).

#include <cstddef>
#include <cstdint>
#include <memory>

namespace app {

// Where the written bytes go (the output file, or memory in tests).
class VupSinkIntf_t {
public:
    virtual ~VupSinkIntf_t() = default;
    // Writes all `size` bytes or throws.
    virtual void Write(const std::uint8_t* data, std::size_t size) = 0;
};

class VupWriter_t {
public:
    static constexpr std::size_t kBufferSize = 256 * 1024;

    explicit VupWriter_t(VupSinkIntf_t& sink);
    VupWriter_t(const VupWriter_t&) = delete;
    VupWriter_t& operator=(const VupWriter_t&) = delete;

    // The magic and the format version.
    void WriteHeader();
    // 01 00 01 00 and the byte that brings the running sum to 0.
    void WriteChecksumRecord();
    // 02 00, n, and n zero bytes.
    void WritePaddingRecord(std::uint16_t length);
    // Type, length and data, all summed. `dataSum` is ByteSum(data, length) when the caller
    // already has it.
    void WriteRecord(std::uint16_t type, const std::uint8_t* data, std::uint16_t length,
                     std::uint8_t dataSum);
    void WriteRecord(std::uint16_t type, const std::uint8_t* data, std::uint16_t length);
    // The fixed 4101-byte block every repackaged file starts with (header, checksums,
    // padding, the build identifier and the copyright text; see VupFormat.h).
    void WriteLeadingBlock();
    // FF FF 00 00, outside every checksum.
    void WriteEndRecord();

    // Bytes as they are, outside the record structure, summed or not. For generators of
    // test files (non-zero padding, malformed files).
    void WriteRaw(const std::uint8_t* data, std::size_t size, bool summed = true);

    // Hands the buffered bytes to the sink.
    void Flush();

    // Bytes written so far (buffered ones included).
    std::uint64_t Size() const noexcept { return written + used; }
    std::uint8_t Sum() const noexcept { return sum; }

private:
    void Put(const std::uint8_t* data, std::size_t size);
    void PutField(std::uint16_t value);

    VupSinkIntf_t& sink;
    std::unique_ptr<std::uint8_t[]> buffer;
    std::size_t used = 0;
    std::uint64_t written = 0;
    std::uint8_t sum = 0;
};

}  // namespace app
