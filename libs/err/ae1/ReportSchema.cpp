/*
 * Builds the single schema map for the report namespace. The static local is initialised on the
 * first call only, so the schema resource is registered once and later calls return the same map;
 * C++ makes concurrent first calls wait for that initialisation.
 */
#include "err/ae1/ReportSchema.h"

#include "err/ae1/ErrorReport.h"
#include "err/ae1/ErrorResponse.h"
#include "win/Resource.h"

namespace ae1 {

const xml::SchemaMap_t& ReportSchemaMap() {
    static const xml::SchemaMap_t map = [] {
        win::RegisterCustomResource("XSD", kReportSchemaId, ReportSchemaText());
        xml::FactoryMap_t factories;
        factories[u"ErrorReport"] =
            xml::WildcardFactoryPtr_t(new xml::WildcardFactory_t<ErrorReport_t>());
        factories[u"ErrorResponse"] =
            xml::WildcardFactoryPtr_t(new xml::WildcardFactory_t<ErrorResponse_t>());
        xml::SchemaMap_t m;
        m[ReportNamespace()] = {kReportSchemaId, std::move(factories)};
        return m;
    }();
    return map;
}

}  // namespace ae1
