/*
 * Declares the source position of a failure, a file name and a line number, with defaulted
 * equality comparing both fields.
 */
#pragma once

#include "err/ae1/Token.h"
#include "xml/Element.h"

namespace ae1 {

class SourceCodeLocation_t : public xml::Element_t {
public:
    SourceCodeLocation_t(Token_t sourceFileName, UnsignedShort_t sourceFileLine);
    explicit SourceCodeLocation_t(const xml::DomElement_t& element);
    void WriteChildren(const xml::DomElement_t& self) const override;

    Token_t SourceFileName;
    UnsignedShort_t SourceFileLine;

    friend bool operator==(const SourceCodeLocation_t&, const SourceCodeLocation_t&) = default;
};

}  // namespace ae1
