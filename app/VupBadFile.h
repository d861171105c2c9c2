#pragma once
// The exception for a malformed update data file, and its message texts. Reached as
// app::VupFile_t::BadVupFile_t; what() is the message text alone.

#include <string>

#include "glo/Exception.h"

namespace app {

class BadVupFile_t : public glo::Exception_t {
public:
    BadVupFile_t(const char* file, int line, std::string text);
};

namespace vup {
// Every rejection of an update data file carries exactly one of these texts.
inline constexpr char kNotEnoughHeaderData[] = "Not enough header data";
inline constexpr char kInvalidHeader[] = "Invalid header";
inline constexpr char kInvalidFormatVersion[] = "Invalid format version";
inline constexpr char kPrematureEndOfFile[] = "Premature end of file";
inline constexpr char kInvalidFileLength[] = "Invalid file length";
inline constexpr char kInvalidData[] = "Invalid data";
inline constexpr char kInvalidRecord[] = "Invalid record";
inline constexpr char kInvalidChecksum[] = "Invalid checksum";
// The file became shorter while it was being read.
inline constexpr char kChangedWhileRead[] = "The file changed while it was read";
}  // namespace vup

}  // namespace app
