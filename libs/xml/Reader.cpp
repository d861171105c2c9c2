/*
 * Each Parse builds a fresh namespace-aware parser, parses the stored source and keeps the
 * resulting document. source_ is a reference, so the input source must outlive the reader, and
 * Root works only after Parse returned.
 */
#include "xml/Reader.h"

#include <utility>

#include "glo/Exception.h"
#include "xml/LSParser.h"

namespace xml {

Reader_t::Reader_t(const xercesc::InputSource& source, const SchemaMap_t* map, std::string name)
    : source_(source), map_(map), name_(std::move(name)) {}

Reader_t::~Reader_t() = default;

void Reader_t::Parse() {
    LSParser_t parser;
    parser.SetNamespaces(true);
    document_ = std::make_unique<DomDocument_t>(parser.Parse(source_, map_, name_));
}

DomElement_t Reader_t::Root() const {
    GLO_ASSERT(document_ != nullptr);
    return document_->Root();
}

}  // namespace xml
