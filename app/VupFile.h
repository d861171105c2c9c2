#pragma once
// An update data file (the Vup record format, see app/VupFormat.h) opened as a file: the
// caller opens it, calls one operation and closes it. Validate checks a file opened for
// reading; BuildUpdate repackages one or more inputs into a file opened for writing.

#include <cstddef>
#include <string>
#include <vector>

#include "app/VupBadFile.h"
#include "thr/Event.h"
#include "thr/PhasedProgress.h"
#include "usb/card/Phase.h"
#include "win/File.h"

namespace app {

class Sha256_t;

class VupFile_t : public win::File_t {
public:
    using BadVupFile_t = app::BadVupFile_t;
    using Progress_t = thr::PhasedProgress_t<usb::Phase_t>;

    // BuildUpdate's report of where a failure arose: the index of the input being opened or
    // read, or kOutput when writing the output failed.
    static constexpr std::size_t kOutput = static_cast<std::size_t>(-1);

    using win::File_t::File_t;

    // Checks the whole file, opened for reading, in one pass through a fixed buffer.
    // Throws BadVupFile_t for a malformed file (also one that shrinks while it is read);
    // the win::Error_t family when the file cannot be read or is empty. When `digest` is
    // given, every byte of the file goes into it in the same pass, front to back.
    void Validate(Sha256_t* digest = nullptr);

    // Writes the leading block, then each input's content records and a checksum record
    // after each input, then the end record. Polls `cancel` (without waiting) before each
    // input and throws dio::ExitThread_t when it is set. Progress: phase BuildingUpdate,
    // one step per input. Throws BadVupFile_t for a malformed input and the win::Error_t
    // family when an input cannot be opened or read (or is empty) or the output cannot be
    // written; what was written so far is left in the output. When `failedAt` is given, it receives
    // the input index (or kOutput) of a failure before the exception leaves.
    void BuildUpdate(const std::vector<std::string>& inputs, const thr::Event_t& cancel,
                     Progress_t& progress, std::size_t* failedAt = nullptr);
};

}  // namespace app
