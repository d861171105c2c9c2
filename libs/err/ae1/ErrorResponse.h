#pragma once

#include <vector>

#include "err/ae1/Response.h"
#include "xml/Vector.h"
#include "xml/Wildcard.h"

namespace ae1 {

// The "ErrorResponse" document in the report namespace (default namespace, no prefix, no schema
// location).
class ErrorResponse_t : public xml::Wildcard_t {
public:
    explicit ErrorResponse_t(std::vector<Response_t> items);
    // From a parsed (and validated) root element.
    explicit ErrorResponse_t(const xml::DomElement_t& root);

    xml::String_t RootName() const override;
    void WriteChildren(const xml::DomElement_t& self) const override;

    const xml::Vector_t<Response_t>& Responses() const noexcept { return items_; }

private:
    xml::Vector_t<Response_t> items_;
};

}  // namespace ae1
