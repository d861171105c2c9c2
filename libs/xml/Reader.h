#pragma once
// Parses one input (namespace-aware; validating against the map's schemas when a map is
// given) and hands out the root element.

#include <memory>
#include <string>

#include <xercesc/sax/InputSource.hpp>

#include "xml/DomDocument.h"
#include "xml/SchemaMap.h"

namespace xml {

class Reader_t {
public:
    Reader_t(const xercesc::InputSource& source, const SchemaMap_t* map, std::string name);
    ~Reader_t();
    void Parse();
    // The root element of the parsed document; asserts that Parse succeeded.
    DomElement_t Root() const;

private:
    const xercesc::InputSource& source_;
    const SchemaMap_t* map_;
    std::string name_;
    std::unique_ptr<DomDocument_t> document_;
};

}  // namespace xml
