/*
 * Gives document-level objects two ways out. Write builds a standalone document whose root has
 * this object's prefix, namespace and root name. WriteAsChild creates the same element inside an
 * existing document and appends it. Both paths add the schema-location attributes before the
 * subclass fills in the children through WriteChildren.
 */
#include "xml/Wildcard.h"

#include <utility>

#include "xml/DomDocument.h"
#include "xml/OStream.h"
#include "xml/Writer.h"

namespace xml {
namespace {

constexpr const char16_t* kXmlnsNamespace = u"http://www.w3.org/2000/xmlns/";

// An unset or empty prefix leaves the name bare; prefix "a" and name "Doc" give "a:Doc".
String_t Qualified(const glo::Optional_t<String_t>& prefix, const String_t& name) {
    return prefix.IsSet() && !prefix->empty() ? *prefix + u":" + name : name;
}

}  // namespace

Wildcard_t::Wildcard_t(glo::Optional_t<String_t> namespaceUri,
                       glo::Optional_t<String_t> schemaLocation, glo::Optional_t<String_t> prefix,
                       bool declareXsi)
    : namespaceUri_(std::move(namespaceUri)),
      schemaLocation_(std::move(schemaLocation)),
      prefix_(std::move(prefix)),
      declareXsi_(declareXsi) {}

void Wildcard_t::Write(OStream_t& out) const {
    const DomDocument_t doc(prefix_, namespaceUri_.IsSet() ? *namespaceUri_ : String_t(),
                            RootName());
    const DomElement_t root = doc.Root();
    WriteSchemaLocation(root);
    if (declareXsi_) {
        // WriteSchemaLocation skips its own xmlns:xsi declaration when declareXsi_ is set, so this
        // is the only place the attribute is added in that case.
        root.SetAttributeNode(doc.CreateAttribute(kXmlnsNamespace, u"xmlns:xsi", kXsiNamespace));
    }
    WriteChildren(root);
    Writer_t().Write(doc, out);
}

void Wildcard_t::WriteAsChild(const DomElement_t& parent) const {
    const DomDocument_t doc = DomDocument_t::OwnerOf(parent.Get());
    // An unset namespace becomes the empty URI, giving an element in no namespace.
    const DomElement_t self = doc.CreateElement(namespaceUri_.IsSet() ? *namespaceUri_ : String_t(),
                                                Qualified(prefix_, RootName()));
    WriteSchemaLocation(self);
    WriteChildren(self);
    parent.AppendChild(self.Get());
}

void Wildcard_t::WriteSchemaLocation(const DomElement_t& root) const {
    if (!schemaLocation_.IsSet()) {
        return;
    }
    const DomDocument_t doc = DomDocument_t::OwnerOf(root.Get());
    // The xsi prefix used below must be declared on this element unless Write declares it
    // separately.
    if (!declareXsi_) {
        root.SetAttributeNode(doc.CreateAttribute(kXmlnsNamespace, u"xmlns:xsi", kXsiNamespace));
    }
    // With namespace "urn:x" and location "x.xsd", the value is "urn:x x.xsd"; without a
    // namespace, the location alone goes into noNamespaceSchemaLocation.
    if (namespaceUri_.IsSet()) {
        root.SetAttributeNode(doc.CreateAttribute(kXsiNamespace, u"xsi:schemaLocation",
                                                  *namespaceUri_ + u" " + *schemaLocation_));
    } else {
        root.SetAttributeNode(
            doc.CreateAttribute(kXsiNamespace, u"xsi:noNamespaceSchemaLocation", *schemaLocation_));
    }
}

}  // namespace xml
