#pragma once
// Which schema and which document factories belong to a namespace.

#include <cstdint>
#include <map>
#include <utility>

#include "xml/String.h"
#include "xml/WildcardFactory.h"

namespace xml {

// Root element local name -> factory.
using FactoryMap_t = std::map<String_t, WildcardFactoryPtr_t>;
// Namespace URI -> (number of the "XSD" resource holding its schema, factories).
using SchemaMap_t = std::map<String_t, std::pair<std::uint32_t, FactoryMap_t>>;

}  // namespace xml
