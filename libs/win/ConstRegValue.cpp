/*
 * Returns the string read at construction and raises RegException_t when the value was missing.
 */
#include "win/ConstRegValue.h"

#include "win/Error.h"

namespace win {

const std::string& ConstRegValue_t::Value() const {
    if (!value_.IsSet()) {
        throw RegException_t(GLO_HERE, key_.Path() + "\\" + valueName_);
    }
    return *value_;
}

}  // namespace win
