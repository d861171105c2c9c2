/*
 * The constructors forward file, line and message to the base class; DomException_t also keeps the
 * DOM error code that Code returns.
 */
#include "xml/Exception.h"

#include <utility>

namespace xml {

Exception_t::Exception_t(const char* file, int line, std::string message_)
    : glo::Exception_t(file, line, std::move(message_)) {}

SaxException_t::SaxException_t(const char* file, int line, std::string message_)
    : Exception_t(file, line, std::move(message_)) {}

DomException_t::DomException_t(const char* file, int line, std::string message_, std::uint32_t code)
    : Exception_t(file, line, std::move(message_)), code_(code) {}

}  // namespace xml
