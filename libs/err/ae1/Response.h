#pragma once

#include "err/ae1/Token.h"
#include "xml/Element.h"
#include "xml/Optional.h"

namespace ae1 {

// The server's answer to one reported error.
class Response_t : public xml::Element_t {
public:
    Response_t(xml::Optional_t<UnsignedInt_t> caseNumber, String_t displayMessage);
    explicit Response_t(const xml::DomElement_t& element);
    void WriteChildren(const xml::DomElement_t& self) const override;

    xml::Optional_t<UnsignedInt_t> Case;
    String_t DisplayMessage;  // may contain HTML

    friend bool operator==(const Response_t&, const Response_t&) = default;
};

}  // namespace ae1
