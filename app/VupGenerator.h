#pragma once
// Synthetic update data files for tests, benchmarks and demonstrations: deterministic from
// a seed, of any size from the minimum up, with content records of several types, padding
// with non-zero data, bookkeeping records (types 3, 4, 5), checksum records and an optional
// end record. A few malformations can be asked for to exercise the rejections.

#include <cstdint>
#include <string>

#include "app/VupWriter.h"

namespace app::vup {

enum class Malformation_t {
    None,
    Header,          // the magic is wrong
    Version,         // the format version is 101
    Checksum,        // the first checksum record's byte is off by one
    ChecksumLength,  // the first checksum record has 2 data bytes
    StrayByte,       // one byte follows the last record
    TruncatedData,   // the last record's data runs past the end of the file
    AfterEnd,        // a record follows the end record (only repackaging rejects this)
};

struct GeneratorOptions_t {
    std::uint64_t seed = 1;
    std::uint64_t size = 1 << 20;  // exact file size for a well-formed file
    bool endRecord = true;
    // Largest data length of a content record (at most 65535).
    std::uint16_t maxRecordData = 0xFFFF;
    // A checksum record after about this many records (0: only the final one).
    std::uint32_t checksumEvery = 16;
    Malformation_t malformation = Malformation_t::None;
};

// Smallest size the generator can produce with these options (header, final checksum
// record and, when asked for, the end record).
std::uint64_t MinimumSize(const GeneratorOptions_t& options) noexcept;

// Writes the file through `out` (and flushes it). A well-formed file is exactly
// options.size bytes and ends with a checksum record (except for the few sizes where that
// cannot be: then the records end uncovered); malformations change the size by a few
// bytes. Throws
// std::invalid_argument when the size is below MinimumSize.
void Generate(const GeneratorOptions_t& options, VupWriter_t& out);

// "none", "header", "version", "checksum", "checksum-length", "stray-byte", "truncated",
// "after-end"; false for an unknown name.
bool ParseMalformation(const std::string& name, Malformation_t& result);

}  // namespace app::vup
