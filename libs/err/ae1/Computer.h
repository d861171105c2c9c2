/*
 * Declares the machine description that each report error carries, with defaulted equality
 * comparing all three fields.
 */
#pragma once

#include "err/ae1/Token.h"
#include "xml/Element.h"

namespace ae1 {

class Computer_t : public xml::Element_t {
public:
    Computer_t(Token_t operatingSystem, Token_t processor, KiloBytes_t ramSize);
    explicit Computer_t(const xml::DomElement_t& element);
    // The descriptions of this machine.
    static Computer_t Current();
    void WriteChildren(const xml::DomElement_t& self) const override;

    Token_t OperatingSystem;
    Token_t Processor;
    KiloBytes_t RamSize;

    friend bool operator==(const Computer_t&, const Computer_t&) = default;
};

}  // namespace ae1
