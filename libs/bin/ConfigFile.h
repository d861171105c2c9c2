#pragma once
// Reading a configuration file whole (the programmer lists, a simulated programmer's
// settings). A configuration file is a regular file of a sane size: anything else is refused
// with a message naming the file, before it can make the program wait (a FIFO nobody writes
// to) or fill its memory (a link to an endless device). The platform half is
// posix/ConfigFile.cpp.

#include <cstddef>
#include <string>

namespace bin {

// The largest configuration file read.
inline constexpr std::size_t kMaxConfigFileSize = 1024 * 1024;

// The file's content in `text`. False when the file does not exist (a missing folder on its
// path included). Raises glo::Exception_t naming the path when it is not a regular file,
// is larger than maxSize, or cannot be read; `what` names the kind of file in that message
// (other small files read whole, such as firmware images, are held to the same rules).
bool ReadConfigFile(const std::string& path, std::string& text,
                    std::size_t maxSize = kMaxConfigFileSize,
                    const char* what = "configuration file");

}  // namespace bin
