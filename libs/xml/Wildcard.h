#pragma once
// A document-level object: written as a whole document or as a child element, and created
// from a parsed root element by the factory registered for its namespace and root name.

#include "glo/Optional.h"
#include "glo/RefCounter.h"
#include "glo/SmartPtr.h"
#include "xml/DomElement.h"
#include "xml/String.h"

namespace xml {

class OStream_t;

// The W3C XML Schema instance namespace.
inline constexpr const char16_t* kXsiNamespace = u"http://www.w3.org/2001/XMLSchema-instance";

class Wildcard_t : public glo::RefCounter_t {
public:
    ~Wildcard_t() override = default;

    virtual String_t RootName() const = 0;
    // Creates a document with this object's prefix, namespace and root name, writes the
    // schema-location attributes (and the xsi declaration when asked for), the children,
    // and serialises it with xml::Writer_t.
    virtual void Write(OStream_t& out) const;
    // Appends this object to `parent` as a child element in this object's namespace.
    virtual void WriteAsChild(const DomElement_t& parent) const;
    virtual void WriteSchemaLocation(const DomElement_t& root) const;
    virtual void WriteChildren(const DomElement_t& self) const = 0;

    const glo::Optional_t<String_t>& NamespaceUri() const noexcept { return namespaceUri_; }
    const glo::Optional_t<String_t>& SchemaLocation() const noexcept { return schemaLocation_; }
    const glo::Optional_t<String_t>& Prefix() const noexcept { return prefix_; }

protected:
    Wildcard_t(glo::Optional_t<String_t> namespaceUri, glo::Optional_t<String_t> schemaLocation,
               glo::Optional_t<String_t> prefix, bool declareXsi);

    glo::Optional_t<String_t> namespaceUri_;
    glo::Optional_t<String_t> schemaLocation_;
    glo::Optional_t<String_t> prefix_;
    bool declareXsi_ = false;
};

using WildcardPtr_t = glo::SmartPtr_t<Wildcard_t>;

}  // namespace xml
