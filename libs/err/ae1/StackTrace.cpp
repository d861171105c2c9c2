/*
 * Reads every ReturnAddress child in document order into the address list, and writes the list
 * back under the same name.
 */
#include "err/ae1/StackTrace.h"

#include <utility>

namespace ae1 {

StackTrace_t::StackTrace_t(xml::Vector_t<ProgramAddress_t> returnAddresses)
    : ReturnAddresses(std::move(returnAddresses)) {}

StackTrace_t::StackTrace_t(const xml::DomElement_t& e) : ReturnAddresses(e, u"ReturnAddress") {}

void StackTrace_t::WriteChildren(const xml::DomElement_t& self) const {
    ReturnAddresses.Write(self, u"ReturnAddress");
}

}  // namespace ae1
