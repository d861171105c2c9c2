/*
 * Answers each resource request with an empty input that keeps the requested ids. The true flag
 * makes the wrapper own the input source it is given.
 */
#include "xml/impl/LSResourceResolver.h"

#include <xercesc/framework/Wrapper4InputSource.hpp>

#include "xml/impl/EmptyInputSource.h"

namespace xml {

xercesc::DOMLSInput* LSResourceResolver_t::resolveResource(const XMLCh*, const XMLCh*,
                                                           const XMLCh* publicId,
                                                           const XMLCh* systemId, const XMLCh*) {
    // A null system id becomes an empty string.
    return new xercesc::Wrapper4InputSource(
        new EmptyInputSource_t(systemId ? systemId : u"", publicId), true);
}

}  // namespace xml
