#pragma once

#include <vector>

#include "xml/Element.h"
#include "xml/Wildcard.h"

namespace ae1 {

// Free additional information: text pieces and elements of any namespace. Written with
// all text pieces first, then the elements.
class Extra_t : public xml::Element_t {
public:
    Extra_t(std::vector<xml::String_t> texts, std::vector<xml::WildcardPtr_t> elements);
    explicit Extra_t(const xml::DomElement_t& element);
    void WriteChildren(const xml::DomElement_t& self) const override;

    // The text pieces joined.
    xml::String_t Text() const;

    std::vector<xml::String_t> Texts;
    std::vector<xml::WildcardPtr_t> Elements;

    // Same texts and the same number of elements.
    friend bool operator==(const Extra_t& a, const Extra_t& b) {
        return a.Texts == b.Texts && a.Elements.size() == b.Elements.size();
    }
};

}  // namespace ae1
