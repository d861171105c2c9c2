#pragma once
// The output files of the terminal programs (build OUT, read OUT, vupgen OUT, cardsim
// export-raw OUT): each is written under a temporary name beside OUT and renamed into place,
// so a symbolic link at OUT is replaced, never followed. A device, FIFO or socket at OUT is
// never replaced: the program refuses it before it writes anything.

#include <string>

#include "bin/FileHandle.h"

namespace tool {

// Why OUT must not be written: "the output 'OUT' is a FIFO, not a regular file; it was left
// as it is"; empty when OUT is missing, a regular file, a symbolic link or a folder (whose
// failure the system reports when the output is renamed into place). "-" names standard
// output in every program, which is written as it is.
inline std::string SpecialOutputText(const std::string& path) {
    if (path == "-") {
        return {};
    }
    const char* kind = bin::FileHandle_t::SpecialFileKind(path);
    if (kind == nullptr) {
        return {};
    }
    return "the output '" + path + "' is " + kind + ", not a regular file; it was left as it is";
}

}  // namespace tool
