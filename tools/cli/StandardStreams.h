#pragma once
// "-" as a file on the command line: standard output where a command writes a file (read,
// build), standard input where it reads one as a stream from start to end (validate, build's
// inputs), and refused where a command must measure or revisit its file (write, verify,
// make, inspect, --record). A file that is called "-" is given as "./-".

#include <memory>
#include <string>

namespace win {
class SmartTempFile_t;
}

namespace cli {

inline bool IsStandardStream(const std::string& path) {
    return path == "-";
}

// Why `name` (FILE, OUT, ...) cannot be "-": "`name` cannot be standard input ('-')
// because `reason`; give a file (./- for one named '-')". `output` speaks of standard
// output instead.
std::string NoStandardStream(const std::string& name, const std::string& reason,
                             bool output = false);

// Why an output "-" and --json cannot go together.
std::string StandardOutputTakenByJson(const std::string& name);

// Standard input, read to its end into a temporary file of the program's own, which goes
// with the returned object. Raises win::FileError_t naming "-" when standard input cannot be
// read, or the error of the temporary file.
std::unique_ptr<win::SmartTempFile_t> ReadStandardInput();

// Writes the file at `path` to standard output. Raises win::FileError_t naming "-" when
// standard output takes it not, or naming `path` when it cannot be read.
void CopyToStandardOutput(const std::string& path);

}  // namespace cli
