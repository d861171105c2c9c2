/*
 * Enforces the value rules of two schema simple types when they are built from strings: build
 * types are checked against a fixed list and part numbers against a pattern.
 */
#include "err/ae1/Token.h"

#include <memory>

#include <xercesc/util/regx/RegularExpression.hpp>

#include "glo/Exception.h"
#include "xml/Platform.h"
#include "xml/impl/Convert.h"

namespace ae1 {
namespace {

// Matches, for example, "AB1-23456-C7"; lower-case letters or groups of other lengths fail.
constexpr const char16_t* kPartNumberPattern = u"[\\p{Lu}\\d]{3}-[\\p{Lu}\\d]{5}-[\\p{Lu}\\d]{2}";

bool MatchesPartNumber(const xml::String_t& value) {
    // The XML platform must be initialised before a Xerces regular expression is built.
    xml::EnsureInitialized();
    bool matches = false;
    XML_GUARD(std::string(), {
        // "X": XML Schema syntax, where a pattern always matches the whole value.
        const xercesc::RegularExpression re(kPartNumberPattern, u"X");
        matches = re.matches(value.c_str());
    });
    return matches;
}

}  // namespace

// The comparison is exact and case-sensitive, so "release" is rejected.
BuildType_t::BuildType_t(const xml::String_t& value) : Token_t(value) {
    if (value != u"Internal" && value != u"Alpha" && value != u"Beta" && value != u"Release") {
        throw glo::OutOfRange_t(GLO_HERE, "");
    }
}

PartNumber_t::PartNumber_t(const xml::String_t& value) : Token_t(value) {
    if (!MatchesPartNumber(value)) {
        throw glo::OutOfRange_t(GLO_HERE, "");
    }
}

}  // namespace ae1
