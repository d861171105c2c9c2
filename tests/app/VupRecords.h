#pragma once
// Test helpers around in-memory update data: a memory sink, a streamed source over bytes
// in memory and a record walker.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "app/VupReader.h"
#include "app/VupWriter.h"

namespace vuptest {

class MemorySink_t : public app::VupSinkIntf_t {
public:
    void Write(const std::uint8_t* data, std::size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
    }
    std::vector<std::uint8_t> bytes;
};

// Hands out the bytes as app::VupReader_t's streamed input; counts the reads.
class MemorySource_t : public app::VupSourceIntf_t {
public:
    explicit MemorySource_t(const std::vector<std::uint8_t>& b) : bytes(b) {}
    std::uint64_t Size() const override { return bytes.size(); }
    void Read(std::uint8_t* data, std::size_t size) override {
        if (size > bytes.size() - pos) {
            throw std::logic_error("read past the end");
        }
        if (size != 0) {
            std::memcpy(data, bytes.data() + pos, size);
        }
        pos += size;
        ++reads;
    }
    std::size_t reads = 0;

private:
    const std::vector<std::uint8_t>& bytes;
    std::size_t pos = 0;
};

struct Record_t {
    std::size_t offset;
    std::uint16_t type;
    std::vector<std::uint8_t> data;
};

// The records after the 8-byte header of a well-formed file.
inline std::vector<Record_t> Records(const std::vector<std::uint8_t>& b) {
    std::vector<Record_t> out;
    std::size_t pos = 8;
    while (pos + 4 <= b.size()) {
        Record_t r;
        r.offset = pos;
        r.type = static_cast<std::uint16_t>(b[pos] | (b[pos + 1] << 8));
        const std::size_t len = static_cast<std::size_t>(b[pos + 2] | (b[pos + 3] << 8));
        pos += 4;
        r.data.assign(b.begin() + static_cast<std::ptrdiff_t>(pos),
                      b.begin() + static_cast<std::ptrdiff_t>(pos + len));
        pos += len;
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace vuptest
