#pragma once
// A medium over bytes held in memory, for tests and tools. Writes past the end extend it.

#include <cstdint>
#include <string>
#include <vector>

#include "dsk/Media.h"

namespace dsk {

class MemoryMedia_t : public Media_t {
public:
    explicit MemoryMedia_t(std::vector<std::uint8_t> bytes, bool readOnly = false,
                           std::string name = "memory");

    std::uint32_t GetSize() override;
    // Asserts that the medium is writable.
    void Write(const std::uint8_t* data, std::uint32_t count) override;
    std::uint32_t Read(std::uint8_t* data, std::uint32_t count) override;
    void Seek(std::uint32_t position) override { pos = position; }
    std::string GetName() override { return name; }
    bool IsReadOnly() override { return readOnly; }

    const std::vector<std::uint8_t>& Bytes() const { return bytes; }

private:
    std::vector<std::uint8_t> bytes;
    std::uint32_t pos = 0;
    bool readOnly;
    std::string name;
};

}  // namespace dsk
