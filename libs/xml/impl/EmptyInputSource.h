#pragma once
// An input source with no bytes: what every external resource resolves to.

#include <xercesc/sax/InputSource.hpp>

namespace xml {

class EmptyInputSource_t : public xercesc::InputSource {
public:
    EmptyInputSource_t(const XMLCh* systemId, const XMLCh* publicId);
    xercesc::BinInputStream* makeStream() const override;
};

}  // namespace xml
