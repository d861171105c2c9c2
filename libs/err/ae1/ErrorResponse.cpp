/*
 * Wraps a list of server Response entries as the ErrorResponse root in the report namespace.
 * Parsing collects each Response child of the root in order, and writing emits them back as
 * Response elements.
 */
#include "err/ae1/ErrorResponse.h"

#include <utility>

#include "err/ae1/ReportSchema.h"

namespace ae1 {

ErrorResponse_t::ErrorResponse_t(std::vector<Response_t> items)
    : Wildcard_t(xml::String_t(ReportNamespace()), {}, {}, false), items_(std::move(items)) {}

ErrorResponse_t::ErrorResponse_t(const xml::DomElement_t& root)
    : Wildcard_t(xml::String_t(ReportNamespace()), {}, {}, false), items_(root, u"Response") {}

xml::String_t ErrorResponse_t::RootName() const {
    return u"ErrorResponse";
}

void ErrorResponse_t::WriteChildren(const xml::DomElement_t& self) const {
    items_.Write(self, u"Response");
}

}  // namespace ae1
