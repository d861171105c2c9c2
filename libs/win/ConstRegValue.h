#pragma once
// A string value of a key, read once at construction.

#include <string>

#include "glo/Optional.h"
#include "win/RegKey.h"

namespace win {

class ConstRegValue_t {
public:
    // Reads the value when it exists. A value of another type than string, or one that
    // cannot be read, raises win::RegError_t naming the key path and the value.
    ConstRegValue_t(const RegKey_t& key, std::string valueName);

    bool Exists() const noexcept { return value_.IsSet(); }
    // The value; a missing one raises win::RegException_t naming the key path, "\" and the
    // value name.
    const std::string& Value() const;

private:
    RegKey_t key_;
    std::string valueName_;
    glo::Optional_t<std::string> value_;
};

}  // namespace win
