/*
 * Builds messages for the three parser exception kinds and throws the matching layer exception. A
 * message starts with the document name when one is given.
 */
#include "xml/impl/Convert.h"

#include <xercesc/dom/DOMImplementation.hpp>

#include "xml/Exception.h"
#include "xml/String.h"

namespace xml::impl {
namespace {

// An empty name gives no lead line; "Error in document: " with "a.xml" gives "Error in document:
// 'a.xml'" and a newline.
std::string Lead(const char* kind, const std::string& document) {
    return document.empty() ? std::string() : std::string(kind) + "'" + document + "'\n";
}

}  // namespace

void Raise(const xercesc::XMLException& e, const std::string& document, const char* file,
           int line) {
    throw Exception_t(file, line,
                      Lead("Error in document: ", document) +
                          "Exception message is: " + NarrowXmlCh(e.getMessage()));
}

void Raise(const xercesc::SAXException& e, const std::string& document, const char* file,
           int line) {
    throw SaxException_t(file, line,
                         Lead("Sax Error in document: ", document) +
                             "Sax Exception message is: " + NarrowXmlCh(e.getMessage()));
}

void Raise(const xercesc::DOMException& e, const std::string& document, const char* file,
           int line) {
    std::string text = Lead("Dom Error in document: ", document) +
                       "Dom Exception code is: " + std::to_string(e.code);
    // The buffer is zero-filled and only 2047 characters are offered, so the last one stays a
    // terminator. Without message text, only the code is reported.
    XMLCh buffer[2048] = {};
    if (xercesc::DOMImplementation::loadDOMExceptionMsg(e.code, buffer, 2047)) {
        text += "\nDom Exception Message is: " + NarrowXmlCh(buffer);
    }
    throw DomException_t(file, line, std::move(text), static_cast<std::uint32_t>(e.code));
}

}  // namespace xml::impl
