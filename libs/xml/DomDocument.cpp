/*
 * Wraps a parser DOM document together with an ownership flag. The destructor releases created and
 * adopted documents and leaves borrowed ones alone. The factory methods create elements, text,
 * attributes and imported copies; each runs inside XML_GUARD and goes through Get, which asserts
 * that a document is wrapped. A move hands the pointer over and leaves the source null, so only
 * one wrapper releases it.
 */
#include "xml/DomDocument.h"

#include <utility>

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMText.hpp>

#include "glo/Exception.h"
#include "xml/Exception.h"
#include "xml/Platform.h"
#include "xml/impl/Convert.h"

namespace xml {
namespace {

const XMLCh* OrNull(const String_t& s) {
    // An empty URI is passed as null, which the DOM treats as no namespace.
    return s.empty() ? nullptr : s.c_str();
}

}  // namespace

DomDocument_t::DomDocument_t(const glo::Optional_t<String_t>& prefix, const String_t& namespaceUri,
                             const String_t& rootName) {
    // The parser platform must be initialized before the registry is used.
    EnsureInitialized();
    // Example: prefix "p" and root "Doc" give "p:Doc"; without a prefix the bare name is used.
    const String_t qualified = prefix.IsSet() ? *prefix + u":" + rootName : rootName;
    // The new document is marked owned, so this wrapper releases it.
    XML_GUARD(std::string(), {
        xercesc::DOMImplementation* impl =
            xercesc::DOMImplementationRegistry::getDOMImplementation(u"Core");
        if (impl == nullptr) {
            throw Exception_t(GLO_HERE, "Dom Core API not supported");
        }
        document_ = impl->createDocument(OrNull(namespaceUri), qualified.c_str(), nullptr);
        owned_ = true;
    });
}

DomDocument_t DomDocument_t::Adopt(xercesc::DOMDocument* document) {
    GLO_ASSERT(document != nullptr);
    return DomDocument_t(document, true);
}

DomDocument_t DomDocument_t::OwnerOf(const xercesc::DOMNode* node) {
    GLO_ASSERT(node != nullptr);
    // The result is borrowed: owned_ is false, so destroying the wrapper leaves the node's
    // document alive.
    return DomDocument_t(node->getOwnerDocument(), false);
}

// other keeps its owned_ flag but holds a null pointer, so its destructor releases nothing.
DomDocument_t::DomDocument_t(DomDocument_t&& other) noexcept
    : document_(std::exchange(other.document_, nullptr)), owned_(other.owned_) {}

DomDocument_t::~DomDocument_t() {
    if (owned_ && document_ != nullptr) {
        document_->release();
    }
}

xercesc::DOMDocument* DomDocument_t::Get() const {
    GLO_ASSERT(document_ != nullptr);
    return document_;
}

DomElement_t DomDocument_t::Root() const {
    xercesc::DOMElement* root = Get()->getDocumentElement();
    // A document without a root element fails the assertion rather than yielding an empty wrapper.
    GLO_ASSERT(root != nullptr);
    return DomElement_t(root);
}

DomElement_t DomDocument_t::CreateElement(const String_t& namespaceUri,
                                          const String_t& qualifiedName) const {
    xercesc::DOMElement* e = nullptr;
    XML_GUARD(std::string(),
              e = Get()->createElementNS(OrNull(namespaceUri), qualifiedName.c_str()));
    return DomElement_t(e);
}

xercesc::DOMText* DomDocument_t::CreateText(const String_t& text) const {
    xercesc::DOMText* t = nullptr;
    XML_GUARD(std::string(), t = Get()->createTextNode(text.c_str()));
    return t;
}

xercesc::DOMAttr* DomDocument_t::CreateAttribute(const String_t& namespaceUri,
                                                 const String_t& qualifiedName,
                                                 const String_t& value) const {
    xercesc::DOMAttr* a = nullptr;
    XML_GUARD(std::string(), {
        a = Get()->createAttributeNS(OrNull(namespaceUri), qualifiedName.c_str());
        a->setValue(value.c_str());
    });
    return a;
}

xercesc::DOMNode* DomDocument_t::Import(const xercesc::DOMNode* node) const {
    GLO_ASSERT(node != nullptr);
    xercesc::DOMNode* n = nullptr;
    XML_GUARD(std::string(), n = Get()->importNode(node, true));
    return n;
}

}  // namespace xml
