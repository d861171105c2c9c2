/*
 * Records, rather than throws, the first error reported by the parser or serialiser, and asks it
 * to stop. ThrowIfFailed later turns that record into an exception on the layer's own stack. An
 * unrecognised severity sets a flag that ThrowIfFailed asserts against.
 */
#include "xml/impl/DomErrorHandler.h"

#include <string>
#include <utility>

#include <xercesc/dom/DOMError.hpp>
#include <xercesc/dom/DOMLocator.hpp>

#include "glo/Exception.h"
#include "xml/Exception.h"
#include "xml/String.h"

namespace xml {

bool DomErrorHandler_t::handleError(const xercesc::DOMError& error) {
    const auto severity = error.getSeverity();
    if (severity == xercesc::DOMError::DOM_SEVERITY_WARNING) {
        // Returning true lets work continue past a warning.
        return true;
    }
    std::string text;
    if (const xercesc::DOMLocator* where = error.getLocation()) {
        const std::string uri = NarrowXmlCh(where->getURI());
        // Without a URI, no position is given.
        if (!uri.empty()) {
            text += "\nFile Path: " + uri + ", line: " + std::to_string(where->getLineNumber()) +
                    ", char: " + std::to_string(where->getColumnNumber());
        }
    }
    const std::string message = NarrowXmlCh(error.getMessage());
    if (!message.empty()) {
        text += "\nMessage: " + message;
    }
    // Only the first failure is kept; later reports still return false but never replace it.
    if (failure_ == nullptr) {
        if (severity == xercesc::DOMError::DOM_SEVERITY_ERROR) {
            failure_ = std::make_unique<Exception_t>(GLO_HERE, "Error: " + text);
        } else {
            // Any other severity is a fault of the parser: it ends the work as an assertion.
            failure_ = severity == xercesc::DOMError::DOM_SEVERITY_FATAL_ERROR
                           ? std::make_unique<Exception_t>(GLO_HERE, "Fatal Error: " + text)
                           : nullptr;
            unknownSeverity_ = failure_ == nullptr;
        }
    }
    // False asks the parser or serialiser to stop.
    return false;
}

void DomErrorHandler_t::ThrowIfFailed() {
    // exchange clears the flag as it is tested.
    GLO_ASSERT(!std::exchange(unknownSeverity_, false));
    if (failure_ != nullptr) {
        // Copied out and cleared before throwing, so the handler needs no Reset before the next
        // use.
        const Exception_t e = *failure_;
        failure_.reset();
        throw e;
    }
}

}  // namespace xml
