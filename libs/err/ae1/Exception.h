#pragma once

#include <cstdint>
#include <string>

#include "err/ae1/Extra.h"
#include "err/ae1/SourceCodeLocation.h"
#include "err/ae1/StackTrace.h"
#include "err/ae1/Token.h"
#include "glo/Exception.h"
#include "xml/Element.h"
#include "xml/Optional.h"

namespace ae1 {

// The failure of one report entry.
class Exception_t : public xml::Element_t {
public:
    Exception_t(xml::Optional_t<Token_t> subId, SourceCodeLocation_t sourceCodeLocation,
                xml::Optional_t<ProgramAddress_t> programAddress,
                xml::Optional_t<StackTrace_t> stackTrace, xml::Optional_t<Extra_t> extra);
    explicit Exception_t(const xml::DomElement_t& element);
    // From a failure: SubId only for a non-empty sub-identifier, the file-name part of the
    // source file, ProgramAddress only when given, StackTrace only with at least one
    // address, Extra (the message as one text piece) only for a non-empty message.
    static Exception_t FromFailure(const std::string& file, std::uint16_t line,
                                   const std::string& message, const std::string& subId,
                                   const glo::Optional_t<std::uint32_t>& programAddress,
                                   const glo::StackTrace_t& stackTrace);
    void WriteChildren(const xml::DomElement_t& self) const override;

    xml::Optional_t<Token_t> SubId;
    SourceCodeLocation_t SourceCodeLocation;
    xml::Optional_t<ProgramAddress_t> ProgramAddress;
    xml::Optional_t<StackTrace_t> StackTrace;
    xml::Optional_t<Extra_t> Extra;

    friend bool operator==(const Exception_t&, const Exception_t&) = default;
};

// "C:\src\a.cpp" and "src/a.cpp" give "a.cpp".
std::string FileNamePart(const std::string& path);

}  // namespace ae1
