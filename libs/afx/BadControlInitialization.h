#pragma once
// A dialog control that should be there is missing, so it cannot be attached to its
// control object.

#include <cstdint>

#include "glo/Exception.h"
#include "glo/Optional.h"

namespace afx {

class BadControlInitialization_t : public glo::Exception_t {
public:
    // Message "Resource Id: <control>", plus "\nParent Id: <parent>" when the parent has
    // a control number of its own.
    BadControlInitialization_t(const char* file, int line, std::uint32_t control,
                               const glo::Optional_t<std::uint32_t>& parent = {});

    static std::string MessageOf(std::uint32_t control,
                                 const glo::Optional_t<std::uint32_t>& parent);
};

}  // namespace afx
