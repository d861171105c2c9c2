/*
 * Keeps the builder's fixed order: the leading block on construction, then each input's records
 * and a checksum record, then the end record and a flush.
 */
#include "app/VupBuilder.h"

namespace app {

VupBuilder_t::VupBuilder_t(VupWriter_t& writer) : out(writer) {
    out.WriteLeadingBlock();
}

void VupBuilder_t::AddInput(const std::uint8_t* data, std::size_t size) {
    VupReader_t input(data, size);
    AddInput(input);
}

void VupBuilder_t::AddInput(VupReader_t& input) {
    input.CopyRecords(out);
    out.WriteChecksumRecord();
}

void VupBuilder_t::Finish() {
    out.WriteEndRecord();
    out.Flush();
}

}  // namespace app
