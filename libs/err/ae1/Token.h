#pragma once
// The simple types of the report schema.

#include <cstdint>

#include "xml/Converters.h"
#include "xml/SchemaBuiltIn.h"

namespace ae1 {

class Token_t : public xml::SchemaBuiltIn_t<xml::stringConverter_t> {
public:
    using SchemaBuiltIn_t::SchemaBuiltIn_t;
};

// "Internal", "Alpha", "Beta" or "Release"; any other value raises glo::OutOfRange_t
// (empty message). Read from a document the value is taken as validated.
class BuildType_t : public Token_t {
public:
    explicit BuildType_t(const xml::String_t& value);
    explicit BuildType_t(const xml::DomElement_t& element) : Token_t(element) {}
};

// Three, five and two upper-case letters or digits joined by hyphens; anything else raises
// glo::OutOfRange_t (empty message).
class PartNumber_t : public Token_t {
public:
    explicit PartNumber_t(const xml::String_t& value);
    explicit PartNumber_t(const xml::DomElement_t& element) : Token_t(element) {}
};

class ProgramAddress_t : public xml::SchemaBuiltIn_t<xml::unsignedIntConverter_t> {
public:
    using SchemaBuiltIn_t::SchemaBuiltIn_t;
};

class KiloBytes_t : public xml::SchemaBuiltIn_t<xml::unsignedIntConverter_t> {
public:
    using SchemaBuiltIn_t::SchemaBuiltIn_t;
};

using UnsignedShort_t = xml::SchemaBuiltIn_t<xml::unsignedShortConverter_t>;
using UnsignedInt_t = xml::SchemaBuiltIn_t<xml::unsignedIntConverter_t>;
using String_t = xml::SchemaBuiltIn_t<xml::stringConverter_t>;
using DateTime_t = xml::SchemaBuiltIn_t<xml::dateTimeConverter_t>;

}  // namespace ae1
