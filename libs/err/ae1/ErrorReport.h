#pragma once

#include <vector>

#include "err/ae1/Error.h"
#include "xml/Vector.h"
#include "xml/Wildcard.h"

namespace ae1 {

// The "ErrorReport" document in the report namespace (default namespace, no prefix, no schema
// location).
class ErrorReport_t : public xml::Wildcard_t {
public:
    explicit ErrorReport_t(std::vector<Error_t> items);
    // From a parsed (and validated) root element.
    explicit ErrorReport_t(const xml::DomElement_t& root);

    xml::String_t RootName() const override;
    void WriteChildren(const xml::DomElement_t& self) const override;

    const xml::Vector_t<Error_t>& Errors() const noexcept { return items_; }

private:
    xml::Vector_t<Error_t> items_;
};

}  // namespace ae1
