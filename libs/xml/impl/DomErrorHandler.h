#pragma once
// The layer's handler of parser and writer problems: warnings are ignored; the first error
// or fatal error stops the work and is raised as xml::Exception_t ("Error: " or
// "Fatal Error: ", the location and the parser's message) by ThrowIfFailed once control is
// back in the layer. The parser is never unwound by an exception of ours.

#include <memory>

#include <xercesc/dom/DOMErrorHandler.hpp>

#include "xml/Exception.h"

namespace xml {

class DomErrorHandler_t : public xercesc::DOMErrorHandler {
public:
    bool handleError(const xercesc::DOMError& error) override;

    // Raises the recorded failure, if any, and forgets it.
    void ThrowIfFailed();
    void Reset() noexcept {
        failure_.reset();
        unknownSeverity_ = false;
    }

private:
    std::unique_ptr<Exception_t> failure_;
    bool unknownSeverity_ = false;
};

}  // namespace xml
