/*
 * Forwards element operations to the wrapped DOM element, asserting through Get that one is held
 * and converting parser strings to String_t.
 */
#include "xml/DomElement.h"

#include <xercesc/dom/DOMAttr.hpp>

#include "glo/Exception.h"
#include "xml/impl/Convert.h"

namespace xml {

xercesc::DOMElement* DomElement_t::Get() const {
    GLO_ASSERT(element_ != nullptr);
    return element_;
}

void DomElement_t::AppendChild(xercesc::DOMNode* child) const {
    XML_GUARD(std::string(), Get()->appendChild(child));
}

void DomElement_t::SetAttributeNode(xercesc::DOMAttr* attribute) const {
    XML_GUARD(std::string(), Get()->setAttributeNodeNS(attribute));
}

String_t DomElement_t::NamespaceUri() const {
    return FromXmlCh(Get()->getNamespaceURI());
}

String_t DomElement_t::LocalName() const {
    const XMLCh* local = Get()->getLocalName();
    // Elements created without namespace support have no local name, so the full node name is used
    // instead.
    return FromXmlCh(local ? local : Get()->getNodeName());
}

String_t DomElement_t::Prefix() const {
    return FromXmlCh(Get()->getPrefix());
}

}  // namespace xml
