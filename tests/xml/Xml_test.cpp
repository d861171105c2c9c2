/*
 * Exercises the XML layer: the dateTime and unsigned converters, reading a document with an
 * unrecognized root into an xml::UnknownWildcard_t and writing it back, parse error text, resource
 * streams and xml::UrlToPath. Documents are read from and written to in-memory string streams.
 * Only the external-resource test touches the file system: it writes a file that documents refer
 * to, and it requires that the file's content never appears in what was read, with or without a
 * schema map.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "win/Error.h"
#include "win/Resource.h"
#include "xml/Converters.h"
#include "xml/DomUtil.h"
#include "xml/Exception.h"
#include "xml/IStream.h"
#include "xml/OStream.h"
#include "xml/UnknownWildcard.h"

namespace {

TEST(DateTime, WritesUtcAndReadsEveryZoneForm) {
    EXPECT_EQ(xml::dateTimeConverter_t::ToText(glo::Time_t(0)), u"1970-01-01T00:00:00Z");
    const glo::Time_t utc(2007, 1, 31, 7, 5, 9);
    // An offset of +01:00 puts the text an hour ahead of UTC, so 08:05:09 reads as 07:05:09 UTC;
    // likewise 02:35:09 at -04:30 is 07:05:09.
    EXPECT_EQ(xml::dateTimeConverter_t::FromText(u"2007-01-31T08:05:09+01:00"), utc);
    EXPECT_EQ(xml::dateTimeConverter_t::FromText(u"2007-01-31T02:35:09-04:30"), utc);
    // The fraction .250 must still compare equal to the whole-second time.
    EXPECT_EQ(xml::dateTimeConverter_t::FromText(u"2007-01-31T07:05:09.250Z"), utc);
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    // Text with no zone is local time. Under the TZ rule set above, January is one hour ahead, so
    // 08:05:09 again reads as 07:05:09 UTC. TZ is unset afterwards so that later tests run in the
    // default zone.
    EXPECT_EQ(xml::dateTimeConverter_t::FromText(u"2007-01-31T08:05:09"), utc);
    ::unsetenv("TZ");
    ::tzset();
    // Empty text, a date without a time, month 13, a one-digit offset, year 9999 and trailing text
    // after Z must each throw.
    for (const char16_t* bad :
         {u"", u"2007-01-31", u"2007-13-01T00:00:00Z", u"2007-01-31T08:05:09+1",
          u"9999-01-01T00:00:00Z", u"2007-01-31T08:05:09Zjunk"}) {
        EXPECT_THROW(xml::dateTimeConverter_t::FromText(bad), xml::Exception_t);
    }
    // Surrounding blanks are accepted. 65536 is one past the unsigned short range, and -1 is no
    // unsigned int.
    EXPECT_EQ(xml::unsignedShortConverter_t::FromText(u" 65535 "), 65535);
    EXPECT_THROW(xml::unsignedShortConverter_t::FromText(u"65536"), xml::Exception_t);
    EXPECT_THROW(xml::unsignedIntConverter_t::FromText(u"-1"), xml::Exception_t);
}

TEST(Documents, UnknownRootBecomesUnknownWildcardAndWritesBack) {
    xml::IStringStream_t in("<root a='1'><child>text</child></root>");
    const xml::WildcardPtr_t w = in.Read();
    const auto* unknown = dynamic_cast<const xml::UnknownWildcard_t*>(w.Get());
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->RootName(), u"root");
    xml::OStringStream_t out;
    w->Write(out);
    const std::string text = out.Str();
    // rfind at position 0 tests for a prefix, so nothing, not even a byte order mark, may come
    // before the declaration.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"", 0), 0u) << "no BOM";
    EXPECT_NE(text.find("\n  <child>text</child>"), std::string::npos) << text;
}

TEST(Documents, ParseErrorsNameTheDocument) {
    xml::IStringStream_t in("<root><open></root>");
    try {
        in.Read();
        FAIL() << "no exception";
    } catch (const xml::Exception_t& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("Fatal Error: \nFile Path: String Stream, line: 1, char: ", 0), 0u)
            << what;
        EXPECT_NE(what.find("\nMessage: "), std::string::npos);
    }
}

// A document that points at a file which, if it were read, would change the result.
TEST(Documents, ExternalResourcesAreNeverRead) {
    const char* tmp = std::getenv("CW_TEST_TMP");
    // The process id keeps parallel test runs from sharing the file.
    const std::string secret =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/xml-secret-" + std::to_string(::getpid());
    std::ofstream(secret) << "SECRET";
    std::ofstream(secret + ".xsd")
        << "<xsd:schema xmlns:xsd='http://www.w3.org/2001/XMLSchema'><xsd:element name='r' "
           "type='xsd:int'/></xsd:schema>";
    const std::string entity =
        "<!DOCTYPE r [<!ENTITY x SYSTEM 'file://" + secret + "'>]><r>[&x;]</r>";
    const std::string dtd = "<!DOCTYPE r SYSTEM '" + secret + "'><r>[]</r>";
    const std::string schema =
        "<r xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
        "xsi:noNamespaceSchemaLocation='file://" +
        secret + ".xsd'>not a number</r>";
    for (const std::string& doc : {entity, dtd, schema}) {
        xml::IStringStream_t in(doc);
        const xml::WildcardPtr_t w = in.Read();
        // A reference cast throws std::bad_cast if the document did not come back as an unknown
        // wildcard, so each document must still parse.
        const auto& unknown = dynamic_cast<const xml::UnknownWildcard_t&>(*w);
        const std::string text = xml::NarrowXmlCh(unknown.Element().Get()->getTextContent());
        EXPECT_EQ(text.find("SECRET"), std::string::npos) << doc;
    }
    // With schema validation on, a schema named by location takes no part either.
    static const xml::SchemaMap_t map = [] {
        static const std::string xsd =
            "<xsd:schema xmlns:xsd='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:t' "
            "elementFormDefault='qualified'><xsd:element name='r' type='xsd:string'/></xsd:schema>";
        // The lambda runs once because map is a function-level static, so resource 9001 is
        // registered only once even when the test is repeated.
        win::RegisterCustomResource("XSD", 9001, xsd);
        xml::SchemaMap_t m;
        m[u"urn:t"] = {9001, {}};
        return m;
    }();
    xml::IStringStream_t valid(
        "<r xmlns='urn:t' xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
        "xsi:schemaLocation='urn:t file://" +
            secret + ".xsd'>not a number</r>",
        &map);
    // The registered schema declares r as a string, while the file at schemaLocation declares it
    // as int. So "not a number" validates only if the file is ignored.
    EXPECT_NO_THROW(valid.Read());
    ::unlink(secret.c_str());
    ::unlink((secret + ".xsd").c_str());
}

TEST(Documents, MissingResourceRaisesWindowsError) {
    // No resource 4242 was registered, so opening it must fail at construction.
    EXPECT_THROW(xml::IResourceStream_t("XSD", 4242), win::Error_t);
}

TEST(UrlToPath, DecodesAndStripsTheScheme) {
    EXPECT_EQ(xml::UrlToPath("file:///tmp/My%20Report.xml"), "/tmp/My Report.xml");
    // A lone %2 is not a full escape and stays as written. %00 would decode to a NUL byte and is
    // refused.
    EXPECT_EQ(xml::UrlToPath("relative%2"), "relative%2");
    EXPECT_THROW(xml::UrlToPath("file:///a%00b"), win::Error_t);
}

}  // namespace
