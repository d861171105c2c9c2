#pragma once
// The report vocabulary: its namespace, its schema (resource "XSD" 5603) and the schema map
// that parses report and response documents into ae1 objects.

#include <cstdint>
#include <string_view>

#include "xml/SchemaMap.h"

namespace ae1 {

inline constexpr std::uint32_t kReportSchemaId = 5603;

// The report namespace, a product setting (the maker's web host and
// "/xmlschemas/ApplicationErrors/v1").
const char16_t* ReportNamespace();
// The schema text as embedded in the program.
std::string_view ReportSchemaText();

// The report namespace -> (5603, "ErrorReport" and "ErrorResponse" factories). Registers
// the schema resource on first use.
const xml::SchemaMap_t& ReportSchemaMap();

}  // namespace ae1
