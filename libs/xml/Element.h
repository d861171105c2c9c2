#pragma once
// The base of complex types: an object that writes its children into an element in schema
// order, and is read back from an element by its own constructor.

#include "xml/DomElement.h"
#include "xml/String.h"

namespace xml {

// Appends to `parent` a new child element `name` in the parent's namespace (and prefix)
// and returns it.
DomElement_t AppendChildElement(const DomElement_t& parent, const String_t& name);

class Element_t {
public:
    virtual ~Element_t() = default;
    // Creates the child element `name` in the parent's namespace, writes the children
    // into it and appends it.
    virtual void Write(const DomElement_t& parent, const String_t& name) const;
    virtual void WriteChildren(const DomElement_t& self) const = 0;

    // The base holds nothing: derived classes compare their fields.
    friend bool operator==(const Element_t&, const Element_t&) { return true; }

protected:
    Element_t() = default;
    Element_t(const Element_t&) = default;
    Element_t& operator=(const Element_t&) = default;
};

}  // namespace xml
