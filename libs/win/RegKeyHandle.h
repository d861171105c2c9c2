#pragma once
// One open key of the program's key store (the platform's stand-in for the registry): the
// key's folder, open for reading. Closed when the last reference goes.

#include <string>
#include <utility>

#include "glo/RefCounter.h"

namespace win {

class RegKeyHandle_t : public glo::RefCounter_t {
public:
    // `fd` is the folder's open descriptor, or -1 for a root key that names its folder by
    // `folder` and is opened when a sub-key below it is.
    RegKeyHandle_t(int fd, std::string folder) noexcept : fd_(fd), folder_(std::move(folder)) {}
    ~RegKeyHandle_t() override;

    int Fd() const noexcept { return fd_; }
    const std::string& Folder() const noexcept { return folder_; }

private:
    int fd_;
    std::string folder_;
};

}  // namespace win
