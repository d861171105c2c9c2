/*
 * Builds the exception's message before the base class is constructed; MessageOf is static, so it
 * can run in the initializer list. The parent line is added only when the optional holds a value,
 * so control 1001 with parent 200 gives two lines.
 */
#include "afx/BadControlInitialization.h"

#include <string>

namespace afx {

BadControlInitialization_t::BadControlInitialization_t(const char* file, int line,
                                                       std::uint32_t control,
                                                       const glo::Optional_t<std::uint32_t>& parent)
    : glo::Exception_t(file, line, MessageOf(control, parent)) {}

std::string BadControlInitialization_t::MessageOf(std::uint32_t control,
                                                  const glo::Optional_t<std::uint32_t>& parent) {
    std::string text = "Resource Id: " + std::to_string(control);
    if (parent) {
        text += "\nParent Id: " + std::to_string(*parent);
    }
    return text;
}

}  // namespace afx
