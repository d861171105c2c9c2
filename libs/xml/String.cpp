/*
 * Converts between the layer's UTF-16 strings and narrow UTF-8. Widen decodes by hand, Narrow
 * defers to the platform's path conversion, and the XMLCh helpers accept null parser strings.
 */
#include "xml/String.h"

#include <cstdint>

#include "win/File.h"

namespace xml {
namespace {

void AppendUtf16(String_t& out, std::uint32_t cp) {
    if (cp >= 0x10000) {
        // Example: U+1F600 minus 0x10000 is 0xF600; its high 10 bits, 0x3D, give 0xD83D and its
        // low 10 bits, 0x200, give 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

}  // namespace

String_t Widen(const std::string& narrow) {
    String_t out;
    out.reserve(narrow.size());
    const std::size_t n = narrow.size();
    std::size_t i = 0;
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(narrow[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0;
        std::uint32_t min = 0;
        if ((b0 & 0xE0) == 0xC0) {
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        }
        // len stays 0 for a stray continuation byte or a byte 0xF8 or above, and a sequence cut
        // off by the end of the input also fails.
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(narrow[i + k]);
            ok = (b & 0xC0) == 0x80;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Rejects overlong forms (C0 80 decodes to 0, below min 0x80), values above U+10FFFF and
        // encoded surrogates.
        ok = ok && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (ok) {
            AppendUtf16(out, cp);
            i += len;
        } else {
            // Only the lead byte is consumed, so the bytes after it are examined again; three bad
            // bytes yield three U+FFFD.
            out.push_back(u'\uFFFD');
            ++i;
        }
    }
    return out;
}

std::string Narrow(const String_t& wide) {
    return win::NarrowPath(wide);
}

String_t FromXmlCh(const char16_t* text) {
    return text ? String_t(text) : String_t();
}

std::string NarrowXmlCh(const char16_t* text) {
    return Narrow(FromXmlCh(text));
}

}  // namespace xml
