#pragma once
// The reading side of update data files, over bytes already in memory (a mapped file):
// a cursor with the input's running checksum, the header check, the validation pass and
// the repackaging pass of one input. Every rejection is an app::BadVupFile_t.

#include <cstddef>
#include <cstdint>

namespace app {

class VupWriter_t;

// Called as the cursor moves on, with the offset below which the bytes will not be read
// again; lets the owner of a mapping drop the pages behind the cursor. May be null.
class VupConsumedIntf_t {
public:
    virtual ~VupConsumedIntf_t() = default;
    virtual void Consumed(std::size_t offset) = 0;
};

class VupReader_t {
public:
    VupReader_t(const std::uint8_t* data, std::size_t length) noexcept : base(data), size(length) {}

    // Magic and version, in that order; leaves the cursor on the first record and the
    // running checksum at the sum of the eight header bytes.
    void CheckHeader();

    // A 2-byte field: "Premature end of file" when fewer than 2 bytes remain; otherwise the
    // little-endian value, both bytes summed, cursor moved on by 2.
    std::uint16_t ReadField();

    // Checks the whole input as an update data file; returns when it is sound.
    void Validate(VupConsumedIntf_t* consumed = nullptr);

    // Checks the input and writes its content records (types 5 to 65534) to `out`; stops
    // at an end record, which must be the last thing in the input.
    void CopyRecords(VupWriter_t& out, VupConsumedIntf_t* consumed = nullptr);

    std::size_t Position() const noexcept { return pos; }
    std::size_t Remaining() const noexcept { return size - pos; }
    std::uint8_t Sum() const noexcept { return sum; }

private:
    const std::uint8_t* base;
    std::size_t size;
    std::size_t pos = 0;
    std::uint8_t sum = 0;
};

}  // namespace app
