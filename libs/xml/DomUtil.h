#pragma once
// Lookups on parser elements and the URL-to-path helper.

#include <string>
#include <vector>

#include "xml/DomElement.h"
#include "xml/String.h"

namespace xml {

// The first child element called `name` (empty wrapper when none), and all of them in
// document order. The child's node name is compared with `name` qualified by the parent's
// prefix when the parent has one; children that are not elements are skipped.
DomElement_t FirstChildElement(const DomElement_t& parent, const String_t& name);
// The same, for a child that must be there (assertion).
DomElement_t RequiredChildElement(const DomElement_t& parent, const String_t& name);
std::vector<DomElement_t> ChildElements(const DomElement_t& parent, const String_t& name);

// The attribute's value; empty when the element has no such attribute.
String_t Attribute(const DomElement_t& element, const String_t& name);

// Decodes %XX escapes (no encoding) and strips a leading "file://". An escape that decodes
// to a zero byte raises win::Error_t (invalid parameter); a malformed escape is kept as is.
std::string UrlToPath(const std::string& url);

}  // namespace xml
