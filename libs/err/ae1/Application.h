#pragma once

#include "err/ae1/Build.h"
#include "err/ae1/Token.h"
#include "xml/Element.h"

namespace win {
class AppMetaData;
}

namespace ae1 {

class Application_t : public xml::Element_t {
public:
    Application_t(Token_t name, Build_t build, UnsignedShort_t languageId, PartNumber_t partNumber);
    explicit Application_t(const xml::DomElement_t& element);
    // The program's facts; a build type or part number of the wrong form raises
    // glo::OutOfRange_t.
    static Application_t FromFacts(const win::AppMetaData& facts, std::uint16_t languageId);
    void WriteChildren(const xml::DomElement_t& self) const override;

    Token_t Name;
    Build_t Build;
    UnsignedShort_t LanguageID;
    PartNumber_t PartNumber;

    friend bool operator==(const Application_t&, const Application_t&) = default;
};

}  // namespace ae1
