#pragma once
// Fills the placeholders of a message text: "%d" (d a decimal digit) is replaced by
// argument d, "%%" by a single percent sign. Inserted arguments are never scanned again.

#include <string>
#include <vector>

namespace glo {

using TextArgs_t = std::vector<std::string>;

// Misuse (a lone trailing "%", "%" before a non-digit, a digit without an argument, an
// argument left unused) fails an assertion that names the caller's file and line.
std::string FormatText(const std::string& text, const TextArgs_t& args, const char* file, int line);

}  // namespace glo
