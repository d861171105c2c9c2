#pragma once
// Builds small update data files byte by byte for the tests, keeping the running checksum
// so that correct checksum records can be placed anywhere.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vuptest {

class VupImage_t {
public:
    // "VELMOR" and version 100.
    static VupImage_t Valid() {
        VupImage_t v;
        v.Raw({'V', 'E', 'L', 'M', 'O', 'R', 0x64, 0x00});
        return v;
    }

    // Bytes as they are, summed.
    VupImage_t& Raw(std::initializer_list<std::uint8_t> b) { return Raw(std::vector(b)); }
    VupImage_t& Raw(const std::vector<std::uint8_t>& b) {
        for (auto x : b) {
            bytes.push_back(x);
            sum = static_cast<std::uint8_t>(sum + x);
        }
        return *this;
    }
    VupImage_t& Field(std::uint16_t v) {
        return Raw({static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)});
    }
    // A record; padding data (type 2) is left out of the sum.
    VupImage_t& Record(std::uint16_t type, const std::vector<std::uint8_t>& data) {
        Field(type).Field(static_cast<std::uint16_t>(data.size()));
        if (type == 2) {
            bytes.insert(bytes.end(), data.begin(), data.end());
        } else {
            Raw(data);
        }
        return *this;
    }
    VupImage_t& Record(std::uint16_t type, const std::string& text) {
        return Record(type, std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    // A checksum record whose byte is off by `error` from the right one.
    VupImage_t& Checksum(std::uint8_t error = 0) {
        Field(1).Field(1);
        return Raw({static_cast<std::uint8_t>(0x100 - sum + error)});
    }
    VupImage_t& End() { return Raw({0xFF, 0xFF, 0x00, 0x00}); }

    std::vector<std::uint8_t> bytes;
    std::uint8_t sum = 0;
};

}  // namespace vuptest
