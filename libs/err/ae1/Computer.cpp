/*
 * Describes a machine as three report children. It is built from given values, read from the
 * required OperatingSystem, Processor and RamSize elements, or taken from the running system by
 * Current, and written back in that order.
 */
#include "err/ae1/Computer.h"

#include <utility>

#include "win/SystemInfo.h"
#include "xml/DomUtil.h"

namespace ae1 {

Computer_t::Computer_t(Token_t operatingSystem, Token_t processor, KiloBytes_t ramSize)
    : OperatingSystem(std::move(operatingSystem)),
      Processor(std::move(processor)),
      RamSize(ramSize) {}

Computer_t::Computer_t(const xml::DomElement_t& e)
    : OperatingSystem(xml::RequiredChildElement(e, u"OperatingSystem")),
      Processor(xml::RequiredChildElement(e, u"Processor")),
      RamSize(xml::RequiredChildElement(e, u"RamSize")) {}

// The two descriptions are widened to XML strings before becoming tokens; the RAM size from
// win::GetRamSize goes straight into RamSize.
Computer_t Computer_t::Current() {
    return Computer_t(Token_t(xml::Widen(win::DescribeOperatingSystem())),
                      Token_t(xml::Widen(win::DescribeProcessor())), win::GetRamSize());
}

void Computer_t::WriteChildren(const xml::DomElement_t& self) const {
    OperatingSystem.Write(self, u"OperatingSystem");
    Processor.Write(self, u"Processor");
    RamSize.Write(self, u"RamSize");
}

}  // namespace ae1
