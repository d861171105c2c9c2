/*
 * Exercises the XML error report and response types. It builds ErrorReport_t values from mostly
 * fixed Error_t fields, writes them with xml::OStringStream_t, reads them back through the report
 * schema map and compares. Further tests fix the written layout: the declaration, the default
 * namespace, the schema order of elements, indentation and the omission of empty optional parts.
 * The text is validated with xmllint when that tool is installed. Other tests check the value
 * rules of the part-number and build-type types, parse an ErrorResponse_t with and without Case,
 * and require that broken documents throw xml::Exception_t.
 */
#include <gtest/gtest.h>

#include "err/ae1/ErrorReport.h"
#include "err/ae1/ErrorResponse.h"
#include "err/ae1/ReportSchema.h"
#include "err/support/Scratch.h"
#include "xml/Exception.h"
#include "xml/IStream.h"
#include "xml/OStream.h"
#include "xml/UnknownWildcard.h"

namespace {

using glo::Optional_t;

// Only message, sub id, address, trace and time vary, so two errors built here differ only in
// those; the default time is the one the layout test expects in Time.
ae1::Error_t MakeError(const std::string& message, const std::string& subId,
                       const Optional_t<std::uint32_t>& address, const glo::StackTrace_t& trace,
                       std::int32_t time = 1170230709) {
    return ae1::Error_t(
        ae1::Exception_t::FromFailure("libs/usb/card/DataCard.cpp", 321, message, subId, address,
                                      trace),
        ae1::Application_t(
            ae1::Token_t(u"Cardwright"),
            ae1::Build_t(ae1::Version_t(2, 2, 0, 7), ae1::BuildType_t(u"Release"),
                         ae1::Token_t(u"Jan 31 2007, 08:05:09"), ae1::Token_t(u"SQA")),
            1033, ae1::PartNumber_t(u"CWR-22000-01")),
        ae1::Computer_t(ae1::Token_t(u"Debian GNU/Linux 12 (bookworm) Linux 6.1.0"),
                        ae1::Token_t(u"x64, Processor Level: 6"), 8000000),
        glo::Time_t(time), {}, {});
}

std::string Serialise(const xml::Wildcard_t& doc) {
    xml::OStringStream_t out;
    doc.Write(out);
    return out.Str();
}

// Read returns a polymorphic wildcard whose type follows the root element, so callers downcast to
// the type they expect.
xml::WildcardPtr_t Load(const std::string& text) {
    xml::IStringStream_t in(text, &ae1::ReportSchemaMap());
    return in.Read();
}

// Throws rather than returning null, so a wrong root type fails the test right here.
const ae1::ErrorReport_t& AsReport(const xml::WildcardPtr_t& w) {
    const auto* r = dynamic_cast<const ae1::ErrorReport_t*>(w.Get());
    if (r == nullptr) {
        throw std::runtime_error("not a report");
    }
    return *r;
}

TEST(ErrorReport, RoundTripKeepsEveryValueAndTheOrderOfErrors) {
    // The first message holds XML special characters to exercise escaping; the second leaves every
    // optional part empty and uses time 0.
    const std::vector<ae1::Error_t> errors = {
        MakeError("Card <read> & \"failed\"", "1117", 0x401000u, {1, 2, 3}),
        MakeError("", "", {}, {}, 0),
        MakeError("third", "", {}, {42}),
    };
    const std::string text = Serialise(ae1::ErrorReport_t(errors));
    const xml::WildcardPtr_t loaded = Load(text);
    const ae1::ErrorReport_t& back = AsReport(loaded);
    ASSERT_EQ(back.Errors().size(), 3u);
    for (std::size_t i = 0; i < errors.size(); ++i) {
        EXPECT_EQ(back.Errors()[i], errors[i]) << i;
    }
    // The escaped characters come back as the original text, not only as values that compare
    // equal.
    EXPECT_EQ(back.Errors()[0].Exception.Extra->Text(), u"Card <read> & \"failed\"");
}

TEST(ErrorReport, WritesTheDocumentShapeOfOneError) {
    const std::string text = Serialise(ae1::ErrorReport_t({MakeError("boom", "7", {}, {})}));
    // rfind from position 0 is true only when the text starts with the declaration.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"", 0), 0u) << text;
    const std::string ns = xml::Narrow(ae1::ReportNamespace());
    EXPECT_NE(text.find("<ErrorReport xmlns=\"" + ns + "\">"), std::string::npos) << text;
    // No schema-instance attributes may appear in the output.
    EXPECT_EQ(text.find("xsi"), std::string::npos);
    // Children in schema order, each on its own indented line.
    const auto at = [&](const char* s) { return text.find(s); };
    EXPECT_LT(at("<Exception>"), at("<SubId>7</SubId>"));
    EXPECT_LT(at("<SubId>"), at("<SourceFileName>DataCard.cpp</SourceFileName>"));
    EXPECT_LT(at("<SourceFileLine>321</SourceFileLine>"), at("<Extra>boom</Extra>"));
    EXPECT_LT(at("</Exception>"), at("<Application>"));
    EXPECT_LT(at("<Computer>"), at("<Time>2007-01-31T08:05:09Z</Time>"));
    // Error is indented two spaces and its Exception child four.
    EXPECT_NE(at("\n  <Error>\n    <Exception>"), std::string::npos) << text;
}

TEST(ErrorReport, EmptyPartsAreLeftOut) {
    const std::string text = Serialise(ae1::ErrorReport_t({MakeError("", "", {}, {})}));
    for (const char* absent :
         {"<Extra", "<SubId", "<StackTrace", "<ProgramAddress", "<UserEmail", "<UserDescription"}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }
    // The address 0x401000 is written in decimal as 4198400.
    const std::string full = Serialise(ae1::ErrorReport_t({MakeError("m", "s", 4198400u, {9})}));
    EXPECT_NE(full.find("<ProgramAddress>4198400</ProgramAddress>"), std::string::npos);
    EXPECT_NE(full.find("<ReturnAddress>9</ReturnAddress>"), std::string::npos);
}

TEST(ErrorReport, ValidatesWithAnIndependentValidator) {
    // command -v exits with 0 only when xmllint is on the path.
    if (errtest::RunCommand("command -v xmllint >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xmllint is not installed";
    }
    const std::string dir = errtest::MakeScratchFolder("xmllint");
    errtest::WriteFile(dir + "schema.xsd", std::string(ae1::ReportSchemaText()));
    errtest::WriteFile(dir + "report.xml",
                       Serialise(ae1::ErrorReport_t(
                           {MakeError("a & b", "5", 1u, {1, 2}), MakeError("", "", {}, {})})));
    // xmllint exits with 0 only when the report validates against the schema text.
    EXPECT_EQ(errtest::RunCommand("xmllint --noout --schema '" + dir + "schema.xsd' '" + dir +
                                  "report.xml' 2>/dev/null"),
              0);
}

TEST(ErrorReport, SimpleTypesCheckTheirValues) {
    struct Case_t {
        const char16_t* value;
        bool ok;
    };
    // Accepted form: three capital letters or digits, a dash, five digits, a dash, two digits.
    // Wrong case, a letter where a digit belongs, an extra character at either end, or an empty
    // value all throw.
    for (const Case_t& c : {Case_t{u"CWR-22000-01", true}, Case_t{u"123-45678-90", true},
                            Case_t{u"cWR-22000-01", false}, Case_t{u"CWR-2200a-01", false},
                            Case_t{u"CWR-22000-0x", false}, Case_t{u"CWR-22000-011", false},
                            Case_t{u"XCWR-22000-01", false}, Case_t{u"", false}}) {
        if (c.ok) {
            EXPECT_NO_THROW(ae1::PartNumber_t{c.value}) << xml::Narrow(c.value);
        } else {
            EXPECT_THROW(ae1::PartNumber_t{c.value}, glo::OutOfRange_t) << xml::Narrow(c.value);
        }
    }
    for (const char16_t* ok : {u"Internal", u"Alpha", u"Beta", u"Release"}) {
        EXPECT_NO_THROW(ae1::BuildType_t{ok});
    }
    // Matching is exact, so case and trailing spaces matter, and Debug is not an accepted type.
    for (const char16_t* bad : {u"release", u"Release ", u"Debug"}) {
        EXPECT_THROW(ae1::BuildType_t{bad}, glo::OutOfRange_t);
    }
}

TEST(ErrorReport, ResponseParsesWithAndWithoutCase) {
    const std::string ns = xml::Narrow(ae1::ReportNamespace());
    // DisplayMessage holds escaped markup that must come back with literal angle brackets.
    const std::string text = "<ErrorResponse xmlns='" + ns +
                             "'><Response><Case>77</Case><DisplayMessage>Fixed in "
                             "&lt;b&gt;2.3&lt;/b&gt;</DisplayMessage></Response>"
                             "<Response><DisplayMessage>Thanks</DisplayMessage></Response>"
                             "</ErrorResponse>";
    const xml::WildcardPtr_t w = Load(text);
    const auto* r = dynamic_cast<const ae1::ErrorResponse_t*>(w.Get());
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->Responses().size(), 2u);
    EXPECT_EQ(r->Responses()[0].Case->Get(), 77u);
    EXPECT_EQ(r->Responses()[0].DisplayMessage.Get(), u"Fixed in <b>2.3</b>");
    // A Response without Case leaves that optional unset rather than zero.
    EXPECT_FALSE(r->Responses()[1].Case.IsSet());
    // And it writes back in the same form.
    const xml::WildcardPtr_t again = Load(Serialise(*r));
    // Writing and reading again must give equal responses.
    EXPECT_EQ(dynamic_cast<const ae1::ErrorResponse_t&>(*again).Responses(), r->Responses());
}

TEST(ErrorReport, InvalidDocumentsRaiseXmlExceptions) {
    const std::string ns = xml::Narrow(ae1::ReportNamespace());
    const std::string good = Serialise(ae1::ErrorReport_t({MakeError("m", "", {}, {})}));
    const auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // Each document breaks one rule: it is not XML, lacks the required Error, has a part number in
    // the wrong case, has an unknown build type, has a line above 65535, has an unexpected child,
    // or is cut off halfway.
    for (const std::string& bad : {
             std::string("not xml at all"),
             "<ErrorReport xmlns='" + ns + "'/>",  // needs at least one Error
             replace("<PartNumber>CWR-22000-01", "<PartNumber>cwr-22000-01"),
             replace("<Type>Release", "<Type>Debug"),
             replace("<SourceFileLine>321", "<SourceFileLine>70000"),
             replace("<Computer>", "<Computer><Extra/>"),
             good.substr(0, good.size() / 2),
         }) {
        EXPECT_THROW(Load(bad), xml::Exception_t) << bad;
    }
}

}  // namespace
