#pragma once
// Turns the parser's own exceptions into the layer's, with readable messages. Each takes
// the name of the document being handled (may be empty) and the caller's file and line.

#include <string>

#include "glo/Here.h"

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/XMLException.hpp>

namespace xml::impl {

[[noreturn]] void Raise(const xercesc::XMLException& e, const std::string& document,
                        const char* file, int line);
[[noreturn]] void Raise(const xercesc::SAXException& e, const std::string& document,
                        const char* file, int line);
[[noreturn]] void Raise(const xercesc::DOMException& e, const std::string& document,
                        const char* file, int line);

}  // namespace xml::impl

// Runs `body`, converting the parser's three exception kinds for document `doc`.
#define XML_GUARD(doc, ...)                      \
    try {                                        \
        __VA_ARGS__;                             \
    } catch (const xercesc::XMLException& e_) {  \
        ::xml::impl::Raise(e_, (doc), GLO_HERE); \
    } catch (const xercesc::SAXException& e_) {  \
        ::xml::impl::Raise(e_, (doc), GLO_HERE); \
    } catch (const xercesc::DOMException& e_) {  \
        ::xml::impl::Raise(e_, (doc), GLO_HERE); \
    }
