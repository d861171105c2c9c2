/*
 * Converts UTF-16 paths to UTF-8 for the POSIX calls and ties a File_t's lifetime to its handle.
 * The constructor opens the file and the destructor closes it. The UTF-16 Open converts its path
 * and forwards to the narrow Open.
 */
#include "win/File.h"

namespace win {

namespace {

// Encodes one code point in one to four bytes, chosen by its range. For example, U+00E9 takes the
// two-byte branch and gives 0xC3 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::string NarrowPath(const std::u16string& path) {
    std::string out;
    // Reserves one byte per unit, which is the final size when every unit is ASCII; longer
    // encodings grow the string.
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char16_t c = path[i];
        // A high surrogate followed by a low one makes one code point: 0xD83D 0xDE00 gives 0x10000
        // + (0x3D << 10) + 0x200 = 0x1F600. The increment of i then skips the pair's second unit.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < path.size() && path[i + 1] >= 0xDC00 &&
            path[i + 1] < 0xE000) {
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                                (static_cast<char32_t>(path[i + 1]) - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

File_t::File_t(const std::string& path, std::uint32_t access, CreationDisposition_t creation,
               std::uint32_t flagsAndAttributes, std::uint32_t shareMode,
               const SecurityAttributes_t* security, Handle_t templateFile) {
    // Open raises on failure, so a File_t whose construction completes holds an open file.
    Open(path, access, creation, flagsAndAttributes, shareMode, security, templateFile);
}

File_t::~File_t() {
    try {
        Close();
    } catch (...) {
        // Close() has released the handle already; a failing flush cannot be reported here.
    }
}

void File_t::Open(const std::u16string& path, std::uint32_t access, CreationDisposition_t creation,
                  std::uint32_t flagsAndAttributes, std::uint32_t shareMode,
                  const SecurityAttributes_t* security, Handle_t templateFile) {
    Open(NarrowPath(path), access, creation, flagsAndAttributes, shareMode, security, templateFile);
}

}  // namespace win
