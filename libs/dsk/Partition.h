#pragma once
// What the disk keeps of an opened partition: whether any of its blocks were written back,
// and by how much those write-backs changed the byte sum of its blocks. The disk folds the
// difference into the header's checksum byte when it is closed, so that the checksum byte
// plus the byte sum of all partition blocks stays the same modulo 256.

#include <cstdint>

namespace dsk {

class Partition_t {
public:
    Partition_t() = default;
    Partition_t(const Partition_t&) = delete;
    Partition_t& operator=(const Partition_t&) = delete;
    ~Partition_t() = default;

    // Records that a block's content went from oldData to newData (both `size` bytes).
    void NoteWriteBack(const std::uint8_t* oldData, const std::uint8_t* newData,
                       std::uint32_t size);

    bool IsChanged() const { return changed; }
    // Byte sum of the old contents minus byte sum of the new ones, modulo 256.
    std::uint8_t ChecksumDifference() const { return difference; }

private:
    bool changed = false;
    std::uint8_t difference = 0;
};

}  // namespace dsk
