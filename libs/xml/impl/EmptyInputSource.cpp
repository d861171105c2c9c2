/*
 * Every stream made from this source reads zero bytes from a static array, which is referenced
 * rather than copied, so no data buffer is allocated.
 */
#include "xml/impl/EmptyInputSource.h"

#include <xercesc/util/BinMemInputStream.hpp>

namespace xml {
namespace {
const XMLByte kNothing[1] = {0};
}

EmptyInputSource_t::EmptyInputSource_t(const XMLCh* systemId, const XMLCh* publicId)
    : xercesc::InputSource(systemId, publicId) {}

xercesc::BinInputStream* EmptyInputSource_t::makeStream() const {
    return new xercesc::BinMemInputStream(kNothing, 0, xercesc::BinMemInputStream::BufOpt_Reference,
                                          getMemoryManager());
}

}  // namespace xml
