/*
 * Holds the free-form Extra content. Reading splits the element's children into text pieces and
 * foreign elements, writing emits the texts first and the elements after them, and Text joins the
 * texts.
 */
#include "err/ae1/Extra.h"

#include <utility>

#include <xercesc/dom/DOMNode.hpp>

#include "xml/DomDocument.h"
#include "xml/UnknownWildcard.h"

namespace ae1 {

Extra_t::Extra_t(std::vector<xml::String_t> texts, std::vector<xml::WildcardPtr_t> elements)
    : Texts(std::move(texts)), Elements(std::move(elements)) {}

// Each text or CDATA node is kept as its own piece, and element children are wrapped so they can
// be written again later. Comments and all other node kinds are dropped.
Extra_t::Extra_t(const xml::DomElement_t& e) {
    for (const xercesc::DOMNode* n = e.Get()->getFirstChild(); n != nullptr;
         n = n->getNextSibling()) {
        switch (n->getNodeType()) {
            case xercesc::DOMNode::TEXT_NODE:
            case xercesc::DOMNode::CDATA_SECTION_NODE:
                Texts.push_back(xml::FromXmlCh(n->getNodeValue()));
                break;
            case xercesc::DOMNode::ELEMENT_NODE:
                Elements.emplace_back(new xml::UnknownWildcard_t(xml::DomElement_t(
                    const_cast<xercesc::DOMElement*>(static_cast<const xercesc::DOMElement*>(n)))));
                break;
            default:
                break;
        }
    }
}

// Interleaving is not preserved: content "a<x/>b" reads as the texts "a" and "b" plus one element,
// and is written back as "ab<x/>".
void Extra_t::WriteChildren(const xml::DomElement_t& self) const {
    // The owner document is needed because text nodes can only be created through it.
    const xml::DomDocument_t doc = xml::DomDocument_t::OwnerOf(self.Get());
    for (const xml::String_t& t : Texts) {
        self.AppendChild(doc.CreateText(t));
    }
    for (const xml::WildcardPtr_t& w : Elements) {
        w->WriteAsChild(self);
    }
}

// Pieces are concatenated with no separator, so {"a", "b"} gives "ab", and no pieces give an empty
// string.
xml::String_t Extra_t::Text() const {
    xml::String_t all;
    for (const xml::String_t& t : Texts) {
        all += t;
    }
    return all;
}

}  // namespace ae1
