#pragma once
// The reading side of update data files: one record iterator with the input's running
// checksum, used by the header check, the validation pass and the repackaging pass. It
// reads either bytes already in memory or a source streamed through one fixed buffer (a
// record that straddles the end of a fill is carried over to the next). Every rejection is
// an app::BadVupFile_t.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace app {

class VupWriter_t;

// Where a streamed input's bytes come from, front to back.
class VupSourceIntf_t {
public:
    virtual ~VupSourceIntf_t() = default;
    // The input's size, fixed when reading starts.
    virtual std::uint64_t Size() const = 0;
    // The next `size` bytes, all of them, or throws (also when the input ended early).
    virtual void Read(std::uint8_t* data, std::size_t size) = 0;
};

// One record as the iterator hands it out. `data` stays valid until the next call.
struct VupRecord_t {
    std::uint16_t type = 0;
    std::uint16_t length = 0;
    const std::uint8_t* data = nullptr;
    // Sum of the data bytes (0 for padding records, whose data is not summed).
    std::uint8_t dataSum = 0;
};

class VupReader_t {
public:
    // Bytes read from a streamed source at a time.
    static constexpr std::size_t kFillSize = 512 * 1024;

    VupReader_t(const std::uint8_t* data, std::size_t length) noexcept;
    explicit VupReader_t(VupSourceIntf_t& source);
    ~VupReader_t();
    VupReader_t(const VupReader_t&) = delete;
    VupReader_t& operator=(const VupReader_t&) = delete;

    // Magic and version, in that order; leaves the iterator on the first record and the
    // running checksum at the sum of the eight header bytes.
    void CheckHeader();

    // The next record, checked: "Invalid file length" for a single stray byte, "Premature
    // end of file" for a missing length field, "Invalid data" for data past the end;
    // checksum records must have one byte that brings the running sum to 0. Every byte but
    // padding data goes into the sum. False at a clean end of the input.
    bool Next(VupRecord_t& record);

    // Checks the whole input as an update data file; returns when it is sound.
    void Validate();

    // Checks the input and writes its content records (types 5 to 65534) to `out`; stops
    // at an end record, which must be the last thing in the input.
    void CopyRecords(VupWriter_t& out);

    // Bytes not yet handed out.
    std::uint64_t Remaining() const noexcept {
        return static_cast<std::uint64_t>(end - cur) + unread;
    }
    std::uint8_t Sum() const noexcept { return sum; }

private:
    // Makes at least n bytes readable at `cur`; false when the input has fewer left.
    bool Ensure(std::size_t n) { return static_cast<std::size_t>(end - cur) >= n || Refill(n); }
    bool Refill(std::size_t n);

    VupSourceIntf_t* source = nullptr;
    std::unique_ptr<std::uint8_t[]> storage;
    std::uint8_t* fillZone = nullptr;  // aligned; fills land here, carried bytes just before
    const std::uint8_t* cur;
    const std::uint8_t* end;
    std::uint64_t unread = 0;  // bytes of the source past `end`
    std::uint8_t sum = 0;
};

}  // namespace app
