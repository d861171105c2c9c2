#include "app/VupGenerator.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "app/VupFormat.h"

namespace app::vup {

namespace {

// splitmix64: small, fast and the same on every platform.
class Rng_t {
public:
    explicit Rng_t(std::uint64_t seed) noexcept : state(seed) {}
    std::uint64_t Next() noexcept {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::uint64_t Below(std::uint64_t bound) noexcept { return Next() % bound; }
    void Fill(std::uint8_t* data, std::size_t size) noexcept {
        while (size >= 8) {
            const std::uint64_t v = Next();
            std::memcpy(data, &v, 8);
            data += 8;
            size -= 8;
        }
        if (size != 0) {
            const std::uint64_t v = Next();
            std::memcpy(data, &v, size);
        }
    }

private:
    std::uint64_t state;
};

constexpr std::size_t kChecksumRecordSize = kRecordHeaderSize + 1;

void PutField(std::vector<std::uint8_t>& v, std::uint16_t value) {
    v.push_back(static_cast<std::uint8_t>(value & 0xFF));
    v.push_back(static_cast<std::uint8_t>(value >> 8));
}

void WriteHeader(const GeneratorOptions_t& options, VupWriter_t& out) {
    if (options.malformation == Malformation_t::None ||
        (options.malformation != Malformation_t::Header &&
         options.malformation != Malformation_t::Version)) {
        out.WriteHeader();
        return;
    }
    std::vector<std::uint8_t> header(kMagic, kMagic + kMagicSize);
    if (options.malformation == Malformation_t::Header) {
        header[kMagicSize - 1] = 'X';
    }
    PutField(header,
             options.malformation == Malformation_t::Version ? kFormatVersion + 1 : kFormatVersion);
    out.WriteRaw(header.data(), header.size());
}

void WriteFinalChecksum(const GeneratorOptions_t& options, VupWriter_t& out) {
    const std::uint8_t good = static_cast<std::uint8_t>(
        0x100 - static_cast<std::uint8_t>(out.Sum() + kTypeChecksum + kChecksumLength));
    if (options.malformation == Malformation_t::Checksum) {
        const std::uint8_t bad = static_cast<std::uint8_t>(good + 1);
        out.WriteRecord(kTypeChecksum, &bad, 1);
    } else if (options.malformation == Malformation_t::ChecksumLength) {
        // The first byte alone would be right; the length is not.
        const std::uint8_t two[2] = {static_cast<std::uint8_t>(good - 1), 0};
        out.WriteRecord(kTypeChecksum, two, 2);
    } else {
        out.WriteChecksumRecord();
    }
}

}  // namespace

std::uint64_t MinimumSize(const GeneratorOptions_t& options) noexcept {
    return kHeaderSize + kChecksumRecordSize + (options.endRecord ? kEndRecordSize : 0);
}

namespace {

// Mostly content records; some copyright, identifier, dropped and padding records.
std::uint16_t PickType(Rng_t& rng) {
    const std::uint64_t pick = rng.Below(100);
    if (pick < 70) {
        return static_cast<std::uint16_t>(6 + rng.Below(kTypeEnd - 6));
    }
    if (pick < 78) {
        return kTypeCopyright;
    }
    if (pick < 83) {
        return kTypeIdentifier;
    }
    return pick < 88 ? kTypeDropped : kTypePadding;
}

// Writes one record of a random type and length that fits the budget (at least one record
// header); returns the bytes it took.
std::uint64_t WriteRandomRecord(const GeneratorOptions_t& options, std::uint64_t budget, Rng_t& rng,
                                std::vector<std::uint8_t>& data, VupWriter_t& out) {
    const std::uint16_t type = PickType(rng);
    std::uint64_t length =
        rng.Below(4) == 0 ? rng.Below(64) : rng.Below(std::uint64_t{options.maxRecordData} + 1);
    if (kRecordHeaderSize + length >= budget) {
        length = budget - kRecordHeaderSize;
    } else if (budget - kRecordHeaderSize - length < kRecordHeaderSize) {
        // Leave room for one more record header rather than a stray byte or three.
        length = budget >= 2 * kRecordHeaderSize ? budget - 2 * kRecordHeaderSize
                                                 : budget - kRecordHeaderSize;
    }
    if (type == kTypeCopyright) {
        for (std::uint64_t i = 0; i < length; ++i) {
            data[i] = static_cast<std::uint8_t>(' ' + rng.Below(95));
        }
    } else {
        rng.Fill(data.data(), length);
    }
    if (type == kTypePadding) {
        // Padding data is outside the sum; the writer would zero it, so write it raw.
        std::vector<std::uint8_t> head;
        PutField(head, kTypePadding);
        PutField(head, static_cast<std::uint16_t>(length));
        out.WriteRaw(head.data(), head.size());
        out.WriteRaw(data.data(), length, false);
    } else {
        out.WriteRecord(type, data.data(), static_cast<std::uint16_t>(length));
    }
    return kRecordHeaderSize + length;
}

// What follows the final checksum record: the end record, or the malformation asked for.
void WriteTail(const GeneratorOptions_t& options, VupWriter_t& out) {
    std::vector<std::uint8_t> tail;
    if (options.malformation == Malformation_t::TruncatedData) {
        // A content record that claims 100 bytes and has 10.
        PutField(tail, 6);
        PutField(tail, 100);
        tail.insert(tail.end(), 10, 0x5A);
    } else if (options.endRecord || options.malformation == Malformation_t::AfterEnd) {
        PutField(tail, kTypeEnd);
        PutField(tail, 0);
    }
    if (options.malformation == Malformation_t::AfterEnd) {
        PutField(tail, 6);
        PutField(tail, 4);
        tail.insert(tail.end(), {1, 2, 3, 4});
    } else if (options.malformation == Malformation_t::StrayByte) {
        tail.push_back(0xA5);
    }
    if (!tail.empty()) {
        out.WriteRaw(tail.data(), tail.size());
    }
}

}  // namespace

void Generate(const GeneratorOptions_t& options, VupWriter_t& out) {
    if (options.size < MinimumSize(options)) {
        throw std::invalid_argument("the size must be at least " +
                                    std::to_string(MinimumSize(options)) + " bytes");
    }
    Rng_t rng(options.seed);
    std::vector<std::uint8_t> data(kMaxRecordData + 8);

    WriteHeader(options, out);

    // Bytes left for records before the final checksum record. It is kept at 0 or at 4 or
    // more, so that a record header always fits.
    std::uint64_t budget = options.size - MinimumSize(options);
    bool finalChecksum = true;
    if (budget != 0 && budget < kRecordHeaderSize) {
        if (options.malformation == Malformation_t::Checksum ||
            options.malformation == Malformation_t::ChecksumLength) {
            budget = 0;  // the malformed file comes out a few bytes short
        } else {
            // No record is this small: give up the final checksum record for its bytes.
            finalChecksum = false;
            budget += kChecksumRecordSize;
        }
    }
    std::uint32_t sinceChecksum = 0;
    while (budget != 0) {
        if (options.checksumEvery != 0 && sinceChecksum >= options.checksumEvery &&
            (budget == kChecksumRecordSize || budget >= kChecksumRecordSize + kRecordHeaderSize)) {
            out.WriteChecksumRecord();
            budget -= kChecksumRecordSize;
            sinceChecksum = 0;
            continue;
        }
        budget -= WriteRandomRecord(options, budget, rng, data, out);
        ++sinceChecksum;
    }
    if (finalChecksum) {
        WriteFinalChecksum(options, out);
    }
    WriteTail(options, out);
    out.Flush();
}

bool ParseMalformation(const std::string& name, Malformation_t& result) {
    static const struct {
        const char* name;
        Malformation_t value;
    } kNames[] = {
        {"none", Malformation_t::None},
        {"header", Malformation_t::Header},
        {"version", Malformation_t::Version},
        {"checksum", Malformation_t::Checksum},
        {"checksum-length", Malformation_t::ChecksumLength},
        {"stray-byte", Malformation_t::StrayByte},
        {"truncated", Malformation_t::TruncatedData},
        {"after-end", Malformation_t::AfterEnd},
    };
    for (const auto& n : kNames) {
        if (name == n.name) {
            result = n.value;
            return true;
        }
    }
    return false;
}

}  // namespace app::vup
