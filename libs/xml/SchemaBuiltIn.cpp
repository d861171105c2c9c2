/*
 * Reads and writes the text of simple-valued elements and attributes. New nodes are created
 * through the document that owns the given element, so they can be appended to the same tree.
 */
#include "xml/SchemaBuiltIn.h"

#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/dom/DOMText.hpp>

#include "glo/Exception.h"
#include "xml/DomDocument.h"

namespace xml {

String_t SimpleText(const DomElement_t& element) {
    String_t text;
    for (const xercesc::DOMNode* n = element.Get()->getFirstChild(); n != nullptr;
         n = n->getNextSibling()) {
        const auto type = n->getNodeType();
        if (type == xercesc::DOMNode::TEXT_NODE || type == xercesc::DOMNode::CDATA_SECTION_NODE) {
            text += FromXmlCh(n->getNodeValue());
        } else {
            // Comments and processing instructions fall through here and are skipped; only a
            // nested element breaks the precondition.
            GLO_ASSERT(type != xercesc::DOMNode::ELEMENT_NODE);
        }
    }
    return text;
}

void WriteTextChild(const DomElement_t& parent, const String_t& name, const String_t& text) {
    const DomDocument_t doc = DomDocument_t::OwnerOf(parent.Get());
    const String_t prefix = parent.Prefix();
    // With parent prefix "p" and name "id", the child is created as "p:id" in the parent's
    // namespace URI; an unprefixed parent gives plain "id".
    const DomElement_t child =
        doc.CreateElement(parent.NamespaceUri(), prefix.empty() ? name : prefix + u":" + name);
    child.AppendChild(doc.CreateText(text));
    parent.AppendChild(child.Get());
}

void WriteTextAttribute(const DomElement_t& element, const String_t& name, const String_t& text) {
    const DomDocument_t doc = DomDocument_t::OwnerOf(element.Get());
    // The empty namespace makes the attribute unqualified, whatever the element's own namespace
    // is.
    element.SetAttributeNode(doc.CreateAttribute(String_t(), name, text));
}

}  // namespace xml
