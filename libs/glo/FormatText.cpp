/*
 * Expands placeholders in one left-to-right pass, copying literal runs and appending whole
 * arguments, and asserts at the caller's site on any misuse.
 */
#include "glo/FormatText.h"

#include <bitset>

#include "glo/Exception.h"

namespace glo {

std::string FormatText(const std::string& text, const TextArgs_t& args, const char* file,
                       int line) {
    std::string out;
    out.reserve(text.size() + 16 * args.size());
    // One bit per digit 0 to 9, set when that argument is inserted.
    std::bitset<10> used;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t pct = text.find('%', pos);
        if (pct == std::string::npos) {
            out.append(text, pos, std::string::npos);
            break;
        }
        out.append(text, pos, pct - pos);
        Assert(pct + 1 < text.size(), file, line);
        const char next = text[pct + 1];
        if (next == '%') {
            out.push_back('%');
        } else {
            Assert(next >= '0' && next <= '9', file, line);
            const auto d = static_cast<std::size_t>(next - '0');
            Assert(d < args.size(), file, line);
            out.append(args[d]);
            used.set(d);
        }
        // Skips both characters of "%%" or "%d".
        pos = pct + 2;
    }
    // Example: "%0%0" with {"a"} gives "aa" and passes; with {"a","b"} one bit is set against two
    // arguments, so it fails.
    Assert(used.count() == args.size(), file, line);
    return out;
}

}  // namespace glo
