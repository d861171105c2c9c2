/*
 * Creates a child element in the parent's namespace, under the parent's prefix, through the
 * document that owns the parent.
 */
#include "xml/Element.h"

#include "xml/DomDocument.h"

namespace xml {

DomElement_t AppendChildElement(const DomElement_t& parent, const String_t& name) {
    const DomDocument_t doc = DomDocument_t::OwnerOf(parent.Get());
    const String_t prefix = parent.Prefix();
    const DomElement_t child =
        doc.CreateElement(parent.NamespaceUri(), prefix.empty() ? name : prefix + u":" + name);
    parent.AppendChild(child.Get());
    return child;
}

void Element_t::Write(const DomElement_t& parent, const String_t& name) const {
    const DomDocument_t doc = DomDocument_t::OwnerOf(parent.Get());
    const String_t prefix = parent.Prefix();
    const DomElement_t child =
        doc.CreateElement(parent.NamespaceUri(), prefix.empty() ? name : prefix + u":" + name);
    // The children are written before the element is attached, so the parent receives it complete.
    WriteChildren(child);
    parent.AppendChild(child.Get());
}

}  // namespace xml
