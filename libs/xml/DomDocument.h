#pragma once
// A parser document, owned (created or parsed by the layer, released with the wrapper) or
// borrowed (the document that owns some node). Every use checks that it wraps something.

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMText.hpp>

#include "glo/NonCopyable.h"
#include "glo/Optional.h"
#include "xml/DomElement.h"
#include "xml/String.h"

namespace xml {

class DomDocument_t : private glo::NonCopyable_t {
public:
    // A new document whose root element is `rootName` in `namespaceUri`, qualified as
    // prefix ":" name when a prefix is given.
    DomDocument_t(const glo::Optional_t<String_t>& prefix, const String_t& namespaceUri,
                  const String_t& rootName);
    // Takes ownership of a parsed document.
    static DomDocument_t Adopt(xercesc::DOMDocument* document);
    // Borrows the document that owns `node`.
    static DomDocument_t OwnerOf(const xercesc::DOMNode* node);

    DomDocument_t(DomDocument_t&& other) noexcept;
    ~DomDocument_t();

    xercesc::DOMDocument* Get() const;
    DomElement_t Root() const;

    // A new element; an empty namespace gives an element in no namespace.
    DomElement_t CreateElement(const String_t& namespaceUri, const String_t& qualifiedName) const;
    xercesc::DOMText* CreateText(const String_t& text) const;
    xercesc::DOMAttr* CreateAttribute(const String_t& namespaceUri, const String_t& qualifiedName,
                                      const String_t& value) const;
    // A deep copy of a node of another document, owned by this one.
    xercesc::DOMNode* Import(const xercesc::DOMNode* node) const;

private:
    DomDocument_t(xercesc::DOMDocument* document, bool owned) noexcept
        : document_(document), owned_(owned) {}
    xercesc::DOMDocument* document_ = nullptr;
    bool owned_ = false;
};

}  // namespace xml
