#pragma once
// Repackaging of update data files into one new file, over inputs already in memory: the
// leading block, then for each input its content records and a fresh checksum record,
// then the end record. VupFile_t::BuildUpdate drives it over input files read as streams.

#include <cstddef>
#include <cstdint>

#include "app/VupReader.h"
#include "app/VupWriter.h"

namespace app {

class VupBuilder_t {
public:
    // Writes the leading block.
    explicit VupBuilder_t(VupWriter_t& out);

    // Checks one input and copies its content records, followed by a checksum record.
    // Throws BadVupFile_t for a malformed input (what was written so far stays written).
    void AddInput(const std::uint8_t* data, std::size_t size);
    // The same for an input that `input` has not started on.
    void AddInput(VupReader_t& input);

    // Writes the end record and flushes the output.
    void Finish();

private:
    VupWriter_t& out;
};

}  // namespace app
