#pragma once
// Resolves every external resource a document names (schemas by location, external
// entities, an external DTD) to an empty input, so that parsing never reads a file or the
// network. Only the schemas loaded from the program's resources take part.

#include <xercesc/dom/DOMLSResourceResolver.hpp>

namespace xml {

class LSResourceResolver_t : public xercesc::DOMLSResourceResolver {
public:
    xercesc::DOMLSInput* resolveResource(const XMLCh* resourceType, const XMLCh* namespaceUri,
                                         const XMLCh* publicId, const XMLCh* systemId,
                                         const XMLCh* baseUri) override;
};

}  // namespace xml
