#pragma once

#include <cstdint>
#include <string>

#include "err/FatalValues.h"

namespace err {

// Where every last-resort catch site hands its failure, as six values.
class FatalDialogIntf_t {
public:
    virtual ~FatalDialogIntf_t() = default;
    virtual void Show(const std::string& file, std::uint16_t line, const std::string& message,
                      const std::string& subId,
                      const glo::Optional_t<std::uint32_t>& programAddress,
                      const glo::StackTrace_t& stackTrace) = 0;

    void Show(const FatalValues_t& v) {
        Show(v.file, v.line, v.message, v.subId, v.programAddress, v.stackTrace);
    }
};

}  // namespace err
