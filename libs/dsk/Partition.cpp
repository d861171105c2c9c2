#include "dsk/Partition.h"

namespace dsk {

void Partition_t::NoteWriteBack(const std::uint8_t* oldData, const std::uint8_t* newData,
                                std::uint32_t size) {
    std::uint32_t diff = difference;
    for (std::uint32_t i = 0; i < size; ++i) {
        diff += oldData[i];
        diff -= newData[i];
    }
    difference = static_cast<std::uint8_t>(diff);
    changed = true;
}

}  // namespace dsk
