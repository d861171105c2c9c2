#pragma once

#include "err/ae1/Token.h"
#include "err/ae1/Version.h"
#include "xml/Element.h"

namespace ae1 {

class Build_t : public xml::Element_t {
public:
    Build_t(Version_t version, BuildType_t type, Token_t time, Token_t builder);
    explicit Build_t(const xml::DomElement_t& element);
    void WriteChildren(const xml::DomElement_t& self) const override;

    Version_t Version;
    BuildType_t Type;
    Token_t Time;  // build date, ", " and build time, as the build recorded them
    Token_t Builder;

    friend bool operator==(const Build_t&, const Build_t&) = default;
};

}  // namespace ae1
