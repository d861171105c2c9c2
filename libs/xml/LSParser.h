#pragma once
// A synchronous DOM builder with the layer's error handler and resource resolver, comments
// dropped and entity references expanded. Parsing with a schema map validates against the
// map's schemas, loaded from the program's "XSD" resources into a fresh grammar cache.

#include <memory>
#include <string>

#include <xercesc/dom/DOMLSParser.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/SecurityManager.hpp>

#include "glo/NonCopyable.h"
#include "xml/DomDocument.h"
#include "xml/SchemaMap.h"
#include "xml/impl/DomErrorHandler.h"
#include "xml/impl/LSResourceResolver.h"

namespace xml {

class LSParser_t : private glo::NonCopyable_t {
public:
    LSParser_t();
    ~LSParser_t();

    void SetNamespaces(bool on);
    // 0 or 1: "validation" off or on; 2: validate only when a schema is present.
    void SetValidationMode(int mode);

    // Parses `source` (named `name` in messages); asserts that a document with a root
    // element results.
    DomDocument_t Parse(const xercesc::InputSource& source, const SchemaMap_t* map,
                        const std::string& name);

private:
    void LoadSchemas(const SchemaMap_t& map, const std::string& name);

    DomErrorHandler_t handler_;
    LSResourceResolver_t resolver_;
    std::unique_ptr<xercesc::SecurityManager> security_;
    xercesc::DOMLSParser* parser_ = nullptr;
};

}  // namespace xml
