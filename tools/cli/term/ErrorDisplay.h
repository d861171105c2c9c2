#pragma once

#include <cstdio>

namespace term {

// Makes the fatal-error path print its six values as plain text on `out` (stderr by
// default), headed by "cardwright-cli: unexpected error".
void InstallErrorDisplay(std::FILE* out = stderr);

}  // namespace term
