/*
 * Maps a server response to and from XML: Case is an optional child and DisplayMessage a required
 * one, read and written in that order.
 */
#include "err/ae1/Response.h"

#include <utility>

#include "xml/DomUtil.h"

namespace ae1 {

Response_t::Response_t(xml::Optional_t<UnsignedInt_t> caseNumber, String_t displayMessage)
    : Case(std::move(caseNumber)), DisplayMessage(std::move(displayMessage)) {}

Response_t::Response_t(const xml::DomElement_t& e)
    : Case(e, u"Case"), DisplayMessage(xml::RequiredChildElement(e, u"DisplayMessage")) {}

void Response_t::WriteChildren(const xml::DomElement_t& self) const {
    Case.Write(self, u"Case");
    DisplayMessage.Write(self, u"DisplayMessage");
}

}  // namespace ae1
