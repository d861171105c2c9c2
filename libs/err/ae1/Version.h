/*
 * Declares the version part of a build description. Equality is defaulted, so two versions are
 * equal only when all four numbers match.
 */
#pragma once

#include "err/ae1/Token.h"
#include "xml/Element.h"

namespace ae1 {

class Version_t : public xml::Element_t {
public:
    Version_t(UnsignedShort_t versionMajor, UnsignedShort_t versionMinor,
              UnsignedShort_t buildMajor, UnsignedShort_t buildMinor);
    explicit Version_t(const xml::DomElement_t& element);
    void WriteChildren(const xml::DomElement_t& self) const override;

    UnsignedShort_t VersionMajor;
    UnsignedShort_t VersionMinor;
    UnsignedShort_t BuildMajor;
    UnsignedShort_t BuildMinor;

    friend bool operator==(const Version_t&, const Version_t&) = default;
};

}  // namespace ae1
