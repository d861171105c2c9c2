/*
 * Defines the constructor of the malformed-update-file exception.
 */
#include "app/VupBadFile.h"

#include <utility>

namespace app {

BadVupFile_t::BadVupFile_t(const char* file, int line, std::string text)
    : glo::Exception_t(file, line, std::move(text)) {}

}  // namespace app
