#pragma once

#include <cstdint>
#include <string>

#include "err/ae1/Application.h"
#include "err/ae1/Computer.h"
#include "err/ae1/Exception.h"
#include "err/ae1/Token.h"
#include "glo/Exception.h"
#include "xml/Element.h"
#include "xml/Optional.h"

namespace ae1 {

// One occurrence of a fatal error.
class Error_t : public xml::Element_t {
public:
    Error_t(Exception_t exception, Application_t application, Computer_t computer, DateTime_t time,
            xml::Optional_t<Token_t> userEmail, xml::Optional_t<String_t> userDescription);
    explicit Error_t(const xml::DomElement_t& element);
    // From a failure, the program's facts, this machine and the current time. A build type
    // or part number of the wrong form raises glo::OutOfRange_t.
    Error_t(const std::string& file, std::uint16_t line, const std::string& message,
            const std::string& subId, const glo::Optional_t<std::uint32_t>& programAddress,
            const glo::StackTrace_t& stackTrace);
    void WriteChildren(const xml::DomElement_t& self) const override;

    Exception_t Exception;
    Application_t Application;
    Computer_t Computer;
    DateTime_t Time;
    xml::Optional_t<Token_t> UserEmail;
    xml::Optional_t<String_t> UserDescription;

    friend bool operator==(const Error_t&, const Error_t&) = default;
};

}  // namespace ae1
