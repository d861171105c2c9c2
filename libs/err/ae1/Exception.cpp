/*
 * Converts a failure into the report's Exception element and maps that element to and from XML.
 * FromFailure turns plain inputs into typed children and leaves each optional child unset when its
 * input is empty. SourceCodeLocation is the one child that is always present, both when parsing
 * and when building.
 */
#include "err/ae1/Exception.h"

#include <utility>

namespace ae1 {

Exception_t::Exception_t(xml::Optional_t<Token_t> subId, SourceCodeLocation_t sourceCodeLocation,
                         xml::Optional_t<ProgramAddress_t> programAddress,
                         xml::Optional_t<StackTrace_t> stackTrace, xml::Optional_t<Extra_t> extra)
    : SubId(std::move(subId)),
      SourceCodeLocation(std::move(sourceCodeLocation)),
      ProgramAddress(std::move(programAddress)),
      StackTrace(std::move(stackTrace)),
      Extra(std::move(extra)) {}

Exception_t::Exception_t(const xml::DomElement_t& e)
    : SubId(e, u"SubId"),
      SourceCodeLocation(xml::RequiredChildElement(e, u"SourceCodeLocation")),
      ProgramAddress(e, u"ProgramAddress"),
      StackTrace(e, u"StackTrace"),
      Extra(e, u"Extra") {}

Exception_t Exception_t::FromFailure(const std::string& file, std::uint16_t line,
                                     const std::string& message, const std::string& subId,
                                     const glo::Optional_t<std::uint32_t>& programAddress,
                                     const glo::StackTrace_t& stackTrace) {
    xml::Optional_t<Token_t> sub;
    if (!subId.empty()) {
        // An empty sub-identifier means none, so SubId stays unset rather than holding an empty
        // token.
        sub.Set(Token_t(xml::Widen(subId)));
    }
    xml::Optional_t<ProgramAddress_t> address;
    if (programAddress.IsSet()) {
        address.Set(ProgramAddress_t(*programAddress));
    }
    xml::Optional_t<StackTrace_t> trace;
    if (!stackTrace.empty()) {
        xml::Vector_t<ProgramAddress_t> addresses;
        // Addresses keep the order of the given trace; for example, a trace {0x401000, 0x402000}
        // gives two ReturnAddress values in that order.
        for (const std::uint32_t a : stackTrace) {
            addresses.emplace_back(a);
        }
        trace.Set(StackTrace_t(std::move(addresses)));
    }
    xml::Optional_t<Extra_t> extra;
    if (!message.empty()) {
        // The message becomes a single text piece with no elements.
        extra.Set(Extra_t({xml::Widen(message)}, {}));
    }
    return Exception_t(std::move(sub),
                       SourceCodeLocation_t(Token_t(xml::Widen(FileNamePart(file))), line),
                       std::move(address), std::move(trace), std::move(extra));
}

void Exception_t::WriteChildren(const xml::DomElement_t& self) const {
    SubId.Write(self, u"SubId");
    SourceCodeLocation.Write(self, u"SourceCodeLocation");
    ProgramAddress.Write(self, u"ProgramAddress");
    StackTrace.Write(self, u"StackTrace");
    Extra.Write(self, u"Extra");
}

// Cuts after the last '/', '\\' or ':'. A path with none of them is returned whole, and one ending
// in a separator gives an empty name; for example, "D:a.cpp" gives "a.cpp" and "src/" gives "".
std::string FileNamePart(const std::string& path) {
    const auto slash = path.find_last_of("/\\:");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace ae1
