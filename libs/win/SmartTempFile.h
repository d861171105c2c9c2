#pragma once
// A temporary file in the program's temporary folder that is deleted when the last
// reference to it goes. Held through glo::SmartPtr_t; RefCounter_t also makes it
// non-copyable.

#include <cstdint>
#include <string>

#include "glo/RefCounter.h"

namespace win {

class SmartTempFile_t : public glo::RefCounter_t {
public:
    // Names the file prefix + hexadecimal number + ".tmp" in GetProgramTempFolder().
    // With unique 0 a random number is chosen and the file is created, exclusively and
    // with mode 0600; with any other number the name is only formed. When creation fails
    // and the folder has lost its owner write permission, that permission is restored and
    // creation tried once more. Failure: win::Error_t whose message ends with "\n" and the
    // folder.
    SmartTempFile_t(const std::string& prefix, std::uint32_t unique);
    // Deletes the file; a failure to delete is ignored.
    ~SmartTempFile_t() override;

    const std::string& Path() const noexcept { return path_; }

private:
    std::string path_;
};

}  // namespace win
