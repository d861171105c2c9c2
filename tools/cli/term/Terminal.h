#pragma once
// Whether a standard stream is attached to a terminal (the displays then draw bars and ask
// questions; otherwise they print plain lines). The platform half is posix/Terminal.cpp.

#include <cstdio>

namespace term {

// False for a null stream.
bool IsTerminal(std::FILE* stream);

}  // namespace term
