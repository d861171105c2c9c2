#include "app/VupBuilder.h"

namespace app {

VupBuilder_t::VupBuilder_t(VupWriter_t& writer) : out(writer) {
    out.WriteLeadingBlock();
}

void VupBuilder_t::AddInput(const std::uint8_t* data, std::size_t size,
                            VupConsumedIntf_t* consumed) {
    VupReader_t(data, size).CopyRecords(out, consumed);
    out.WriteChecksumRecord();
}

void VupBuilder_t::Finish() {
    out.WriteEndRecord();
    out.Flush();
}

}  // namespace app
