/*
 * Maps the report's Application element to and from its four children, Name, Build, LanguageID and
 * PartNumber, and builds one from the program's facts. Reading takes each child through
 * RequiredChildElement; writing emits them in the same order.
 */
#include "err/ae1/Application.h"

#include <utility>

#include "win/AppMetaData.h"
#include "xml/DomUtil.h"

namespace ae1 {

Application_t::Application_t(Token_t name, Build_t build, UnsignedShort_t languageId,
                             PartNumber_t partNumber)
    : Name(std::move(name)),
      Build(std::move(build)),
      LanguageID(languageId),
      PartNumber(std::move(partNumber)) {}

Application_t::Application_t(const xml::DomElement_t& e)
    : Name(xml::RequiredChildElement(e, u"Name")),
      Build(xml::RequiredChildElement(e, u"Build")),
      LanguageID(xml::RequiredChildElement(e, u"LanguageID")),
      PartNumber(xml::RequiredChildElement(e, u"PartNumber")) {}

// Build combines the four version numbers, the build type, the build date and time joined as
// "<date>, <time>", and the builder. Each narrow string is widened for the XML model.
Application_t Application_t::FromFacts(const win::AppMetaData& f, std::uint16_t languageId) {
    return Application_t(Token_t(xml::Widen(f.ProductName())),
                         Build_t(Version_t(f.VersionMajor(), f.VersionMinor(), f.VersionBuild(),
                                           f.VersionRevision()),
                                 BuildType_t(xml::Widen(f.BuildType())),
                                 Token_t(xml::Widen(f.BuildDate() + ", " + f.BuildTime())),
                                 Token_t(xml::Widen(f.Builder()))),
                         languageId, PartNumber_t(xml::Widen(f.PartNumber())));
}

void Application_t::WriteChildren(const xml::DomElement_t& self) const {
    Name.Write(self, u"Name");
    Build.Write(self, u"Build");
    LanguageID.Write(self, u"LanguageID");
    PartNumber.Write(self, u"PartNumber");
}

}  // namespace ae1
