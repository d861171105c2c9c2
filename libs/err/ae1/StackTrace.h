/*
 * Declares the stack trace element as one repeated ReturnAddress child. An empty list is allowed
 * here, though Exception_t::FromFailure never builds one from an empty trace.
 */
#pragma once

#include "err/ae1/Token.h"
#include "xml/Element.h"
#include "xml/Vector.h"

namespace ae1 {

// Return addresses, innermost caller first, written as "ReturnAddress".
class StackTrace_t : public xml::Element_t {
public:
    explicit StackTrace_t(xml::Vector_t<ProgramAddress_t> returnAddresses);
    explicit StackTrace_t(const xml::DomElement_t& element);
    void WriteChildren(const xml::DomElement_t& self) const override;

    xml::Vector_t<ProgramAddress_t> ReturnAddresses;

    friend bool operator==(const StackTrace_t&, const StackTrace_t&) = default;
};

}  // namespace ae1
