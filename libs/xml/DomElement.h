#pragma once
// One parser element. Every use checks that the wrapper holds an element (assertion).

#include <xercesc/dom/DOMElement.hpp>

#include "xml/String.h"

namespace xml {

class DomElement_t {
public:
    DomElement_t() = default;
    explicit DomElement_t(xercesc::DOMElement* element) noexcept : element_(element) {}

    xercesc::DOMElement* Get() const;
    bool IsSet() const noexcept { return element_ != nullptr; }

    void AppendChild(xercesc::DOMNode* child) const;
    void SetAttributeNode(xercesc::DOMAttr* attribute) const;
    // Namespace URI, local name and prefix; empty when the element has none.
    String_t NamespaceUri() const;
    String_t LocalName() const;
    String_t Prefix() const;

private:
    xercesc::DOMElement* element_ = nullptr;
};

}  // namespace xml
