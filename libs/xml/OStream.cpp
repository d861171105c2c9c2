/*
 * Owns a growable in-memory format target that serialisers write into. Str copies its bytes out
 * exactly as written, and the parser library is initialised before the target exists.
 */
#include "xml/OStream.h"

#include "xml/Platform.h"

namespace xml {

OStringStream_t::OStringStream_t() {
    EnsureInitialized();
    target_ = new xercesc::MemBufFormatTarget();
}

OStringStream_t::~OStringStream_t() {
    delete target_;
}

xercesc::XMLFormatTarget& OStringStream_t::Target() {
    return *target_;
}

std::string OStringStream_t::Str() const {
    return std::string(reinterpret_cast<const char*>(target_->getRawBuffer()), target_->getLen());
}

}  // namespace xml
