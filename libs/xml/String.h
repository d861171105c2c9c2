#pragma once
// Text at the XML layer is UTF-16 (the parser's XMLCh is char16_t). Narrow strings are in
// the system's code page, which is UTF-8 on this platform.

#include <string>

namespace xml {

using String_t = std::u16string;

// UTF-8 to UTF-16; a byte sequence that is not UTF-8 becomes U+FFFD per bad byte.
String_t Widen(const std::string& narrow);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Narrow(const String_t& wide);
// A zero-terminated parser string (nullptr gives an empty string).
String_t FromXmlCh(const char16_t* text);
std::string NarrowXmlCh(const char16_t* text);

}  // namespace xml
