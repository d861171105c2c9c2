/*
 * Wraps a list of Error entries as the ErrorReport root in the report namespace. Parsing collects
 * every Error child of the root in document order, and writing emits them back under the same
 * name.
 */
#include "err/ae1/ErrorReport.h"

#include <utility>

#include "err/ae1/ReportSchema.h"

namespace ae1 {

ErrorReport_t::ErrorReport_t(std::vector<Error_t> items)
    : Wildcard_t(xml::String_t(ReportNamespace()), {}, {}, false), items_(std::move(items)) {}

ErrorReport_t::ErrorReport_t(const xml::DomElement_t& root)
    : Wildcard_t(xml::String_t(ReportNamespace()), {}, {}, false), items_(root, u"Error") {}

xml::String_t ErrorReport_t::RootName() const {
    return u"ErrorReport";
}

void ErrorReport_t::WriteChildren(const xml::DomElement_t& self) const {
    items_.Write(self, u"Error");
}

}  // namespace ae1
