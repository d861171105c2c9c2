/*
 * Forwards each drawing-layer exception's raise site and text to the glo base; RenderFailed_t
 * leaves the sub-id empty.
 */
#include "gdi/Exception.h"

#include <utility>

namespace gdi {

Exception_t::Exception_t(const char* file, int line, std::string text, std::string id)
    : glo::Exception_t(file, line, std::move(text), std::move(id)) {}

RenderFailed_t::RenderFailed_t(const char* file, int line, std::string text)
    : Exception_t(file, line, std::move(text)) {}

}  // namespace gdi
