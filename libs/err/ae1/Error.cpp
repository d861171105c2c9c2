/*
 * Builds one report entry from its six parts in one of three ways: directly, from a parsed Error
 * element, or from a failure plus live facts about the program, the machine and the clock. Parsing
 * requires Exception, Application, Computer and Time, and treats UserEmail and UserDescription as
 * optional; WriteChildren emits all six in that order.
 */
#include "err/ae1/Error.h"

#include <utility>

#include "win/AppMetaData.h"
#include "win/SystemInfo.h"
#include "xml/DomUtil.h"

namespace ae1 {

Error_t::Error_t(Exception_t exception, Application_t application, Computer_t computer,
                 DateTime_t time, xml::Optional_t<Token_t> userEmail,
                 xml::Optional_t<String_t> userDescription)
    : Exception(std::move(exception)),
      Application(std::move(application)),
      Computer(std::move(computer)),
      Time(time),
      UserEmail(std::move(userEmail)),
      UserDescription(std::move(userDescription)) {}

Error_t::Error_t(const xml::DomElement_t& e)
    : Exception(xml::RequiredChildElement(e, u"Exception")),
      Application(xml::RequiredChildElement(e, u"Application")),
      Computer(xml::RequiredChildElement(e, u"Computer")),
      Time(xml::RequiredChildElement(e, u"Time")),
      UserEmail(e, u"UserEmail"),
      UserDescription(e, u"UserDescription") {}

// Program facts, the machine description and the current time are all taken at the moment of
// construction, and the user e-mail and description start unset. An exception from FromFailure or
// FromFacts propagates, so no partly built entry results.
Error_t::Error_t(const std::string& file, std::uint16_t line, const std::string& message,
                 const std::string& subId, const glo::Optional_t<std::uint32_t>& programAddress,
                 const glo::StackTrace_t& stackTrace)
    : Error_t(Exception_t::FromFailure(file, line, message, subId, programAddress, stackTrace),
              Application_t::FromFacts(win::AppMetaData::Get(), win::GetUiLanguageId()),
              Computer_t::Current(), glo::Time_t::Now(), {}, {}) {}

void Error_t::WriteChildren(const xml::DomElement_t& self) const {
    Exception.Write(self, u"Exception");
    Application.Write(self, u"Application");
    Computer.Write(self, u"Computer");
    Time.Write(self, u"Time");
    UserEmail.Write(self, u"UserEmail");
    UserDescription.Write(self, u"UserDescription");
}

}  // namespace ae1
