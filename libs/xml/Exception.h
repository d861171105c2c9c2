#pragma once
// Failures of the XML layer: parse and validation errors, parser (SAX) errors and DOM errors.
// Callers catch them all as xml::Exception_t.

#include <cstdint>
#include <string>

#include "glo/Exception.h"

namespace xml {

class Exception_t : public glo::Exception_t {
public:
    Exception_t(const char* file, int line, std::string message);
};

class SaxException_t : public Exception_t {
public:
    SaxException_t(const char* file, int line, std::string message);
};

class DomException_t : public Exception_t {
public:
    DomException_t(const char* file, int line, std::string message, std::uint32_t code);
    std::uint32_t Code() const noexcept { return code_; }

private:
    std::uint32_t code_;
};

}  // namespace xml
