/*
 * Wraps an element that has no registered factory. The constructor imports a deep copy into a
 * private document, and every write path imports nodes from that copy into the target document.
 * The copy is never moved out, so it can be written any number of times.
 */
#include "xml/UnknownWildcard.h"

#include <xercesc/dom/DOMNode.hpp>

#include "xml/Writer.h"
#include "xml/impl/Convert.h"

namespace xml {
namespace {

// An empty namespace or prefix becomes unset, so Wildcard_t treats an unqualified element as
// having none.
glo::Optional_t<String_t> NonEmpty(const String_t& s) {
    return s.empty() ? glo::Optional_t<String_t>() : glo::Optional_t<String_t>(s);
}

}  // namespace

// No schema location and no xsi declaration are requested, because the copied element already
// carries whatever attributes it had.
UnknownWildcard_t::UnknownWildcard_t(const DomElement_t& element)
    : Wildcard_t(NonEmpty(element.NamespaceUri()), {}, NonEmpty(element.Prefix()), false) {
    copy_ = std::make_unique<DomDocument_t>(prefix_, element.NamespaceUri(), element.LocalName());
    // Replace the fresh root by a deep copy of the element itself.
    xercesc::DOMDocument* doc = copy_->Get();
    XML_GUARD(std::string(), {
        xercesc::DOMNode* imported = doc->importNode(element.Get(), true);
        doc->replaceChild(imported, doc->getDocumentElement())->release();
    });
}

String_t UnknownWildcard_t::RootName() const {
    return Element().LocalName();
}

void UnknownWildcard_t::Write(OStream_t& out) const {
    Writer_t().Write(*copy_, out);
}

void UnknownWildcard_t::WriteAsChild(const DomElement_t& parent) const {
    parent.AppendChild(DomDocument_t::OwnerOf(parent.Get()).Import(Element().Get()));
}

// Each child is imported, not moved, so the private copy stays intact for later writes.
void UnknownWildcard_t::WriteChildren(const DomElement_t& self) const {
    const DomDocument_t doc = DomDocument_t::OwnerOf(self.Get());
    for (xercesc::DOMNode* n = Element().Get()->getFirstChild(); n != nullptr;
         n = n->getNextSibling()) {
        self.AppendChild(doc.Import(n));
    }
}

}  // namespace xml
