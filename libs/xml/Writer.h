#pragma once
// Serialises a document: UTF-8, no byte-order mark, pretty-printed, starting with the XML
// declaration.

#include "xml/DomDocument.h"
#include "xml/OStream.h"

namespace xml {

class Writer_t {
public:
    // A missing load-and-save implementation raises xml::Exception_t
    // ("Dom LS API not supported").
    Writer_t();
    void Write(const DomDocument_t& document, OStream_t& out) const;
};

}  // namespace xml
