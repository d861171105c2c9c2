#include "usb/firmware/IntelHex.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "bin/ConfigFile.h"
#include "glo/Exception.h"

namespace usb::firmware {

namespace {

constexpr std::uint8_t kData = 0x00;
constexpr std::uint8_t kEndOfFile = 0x01;

// One line's record: ":" count(1) address(2) type(1) data(count) checksum(1), in hex digits.
struct Record_t {
    std::uint8_t type = 0;
    std::uint16_t address = 0;
    std::vector<std::uint8_t> data;
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

std::string Hex4(std::uint32_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "0x0000";
    for (int i = 0; i < 4; ++i) {
        // Fills the four digits from the right and keeps only the low 16 bits: 0x1A3 gives
        // "0x01A3".
        text[5 - i] = digits[(value >> (4 * i)) & 0xF];
    }
    return text;
}

class Parser_t {
public:
    // path_ refers to the caller's string, so a parser must not outlive it; ReadIntelHex keeps its
    // parser local.
    Parser_t(const std::string& path, std::span<const RamRange_t> ram) : path_(path), ram_(ram) {}

    [[noreturn]] void Fail(std::uint32_t line, const std::string& reason) const {
        throw HexError_t(GLO_HERE, path_, line, reason);
    }

    Record_t ParseLine(std::string_view text, std::uint32_t line) const {
        if (text.empty() || text[0] != ':') {
            Fail(line, "a record must begin with ':'");
        }
        text.remove_prefix(1);
        if (text.size() % 2 != 0) {
            Fail(line, "odd number of hex digits");
        }
        std::vector<std::uint8_t> bytes;
        bytes.reserve(text.size() / 2);
        for (std::size_t i = 0; i < text.size(); i += 2) {
            const int high = HexDigit(text[i]);
            const int low = HexDigit(text[i + 1]);
            if (high < 0 || low < 0) {
                // Columns count the ':' as column 1, so the digit at index i of the stripped text
                // is at column i + 2.
                Fail(line, "not a hex digit at column " + std::to_string(i + 2));
            }
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        // The count, two address bytes, the type and the checksum are the five bytes that each
        // record has besides its data.
        if (bytes.size() < 5) {
            Fail(line, "record too short");
        }
        const std::size_t count = bytes[0];
        if (bytes.size() != count + 5) {
            Fail(line, "record length " + std::to_string(bytes.size() - 5) +
                           " does not match its byte count " + std::to_string(count));
        }
        unsigned sum = 0;
        for (const std::uint8_t b : bytes) {
            sum += b;
        }
        // All bytes, the checksum included, must add to a multiple of 256. In ":0100000041BE" the
        // bytes 01, 00, 00, 00 and 41 add to 0x42, and 0x42 + 0xBE is 0x100, so the record passes
        // with data 0x41 at address 0.
        if ((sum & 0xFF) != 0) {
            Fail(line, "checksum mismatch");
        }
        Record_t r;
        r.address = static_cast<std::uint16_t>((bytes[1] << 8) | bytes[2]);
        r.type = bytes[3];
        r.data.assign(bytes.begin() + 4, bytes.end() - 1);
        return r;
    }

    const RamRange_t* RangeOf(std::uint32_t first, std::uint32_t last) const {
        for (const RamRange_t& range : ram_) {
            // The first range that holds both ends is taken. A record that crosses from one range
            // into the next fits neither and is rejected.
            if (first >= range.First && last <= range.Last) {
                return &range;
            }
        }
        return nullptr;
    }

    std::vector<Segment_t> Parse(std::string_view text) {
        // Each byte with the line that wrote it.
        std::map<std::uint32_t, std::pair<std::uint8_t, std::uint32_t>> image;
        bool ended = false;
        std::uint32_t line = 0;
        while (!text.empty()) {
            ++line;
            const std::size_t end = text.find('\n');
            std::string_view current = text.substr(0, end);
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            if (!current.empty() && current.back() == '\r') {
                current.remove_suffix(1);
            }
            if (current.empty()) {
                continue;  // blank lines carry nothing
            }
            // Set by the end-of-file record. Blank lines after it are still allowed, since they
            // are skipped first.
            if (ended) {
                Fail(line, "record after the end-of-file record");
            }
            const Record_t r = ParseLine(current, line);
            if (r.type == kEndOfFile) {
                if (!r.data.empty()) {
                    Fail(line, "end-of-file record with data");
                }
                ended = true;
                continue;
            }
            if (r.type != kData) {
                Fail(line, "record type " + std::to_string(r.type) +
                               " is not supported (only data and end-of-file records)");
            }
            if (r.data.empty()) {
                continue;
            }
            const std::uint32_t first = r.address;
            // Computed in 32 bits, so a record running past 0xFFFF does not wrap around to low
            // addresses.
            const std::uint32_t last = first + static_cast<std::uint32_t>(r.data.size()) - 1;
            if (RangeOf(first, last) == nullptr) {
                Fail(line, "address range " + Hex4(first) + "-" + Hex4(last) +
                               " lies outside the chip's loadable RAM");
            }
            for (std::uint32_t i = 0; i < r.data.size(); ++i) {
                // Each address may be written once; a second write fails and names the line that
                // wrote it first.
                const auto [at, fresh] = image.emplace(first + i, std::pair{r.data[i], line});
                if (!fresh) {
                    Fail(line, "address " + Hex4(first + i) + " was already written on line " +
                                   std::to_string(at->second.second));
                }
            }
        }
        if (!ended) {
            Fail(line, "no end-of-file record");
        }
        return Segments(image);
    }

    std::vector<Segment_t> Segments(
        const std::map<std::uint32_t, std::pair<std::uint8_t, std::uint32_t>>& image) const {
        std::vector<Segment_t> segments;
        std::uint32_t next = 0;
        const RamRange_t* range = nullptr;
        for (const auto& [address, entry] : image) {
            const RamRange_t* here = RangeOf(address, address);
            // A new segment starts at the first byte, after a gap, where the RAM range changes, or
            // when the current segment holds kMaxSegment bytes. Bytes at 0x0000 to 0x0002 and at
            // 0x0010 give two segments, of 3 bytes and 1 byte.
            if (segments.empty() || address != next || here != range ||
                segments.back().Bytes.size() == kMaxSegment) {
                segments.push_back({static_cast<std::uint16_t>(address), {}});
                range = here;
            }
            segments.back().Bytes.push_back(entry.first);
            next = address + 1;
        }
        return segments;
    }

private:
    const std::string& path_;
    std::span<const RamRange_t> ram_;
};

}  // namespace

HexError_t::HexError_t(const char* file, int line, const std::string& path, std::uint32_t hexLine,
                       const std::string& reason)
    : Exception_t(file, line, path + ":" + std::to_string(hexLine) + ": " + reason),
      path_(path),
      hexLine_(hexLine),
      reason_(reason) {}

std::vector<Segment_t> ReadIntelHex(std::string_view text, const std::string& path,
                                    std::span<const RamRange_t> ram) {
    Parser_t parser(path, ram);
    return parser.Parse(text);
}

std::vector<Segment_t> ReadIntelHexFile(const std::string& path, std::span<const RamRange_t> ram) {
    std::string text;
    try {
        if (!bin::ReadConfigFile(path, text, kMaxHexFileSize, "firmware file")) {
            throw HexError_t(GLO_HERE, path, 0, "No such file or directory");
        }
    } catch (const HexError_t&) {
        throw;
    } catch (const glo::Exception_t& e) {
        throw HexError_t(GLO_HERE, path, 0, e.what());
    }
    return ReadIntelHex(text, path, ram);
}

}  // namespace usb::firmware
