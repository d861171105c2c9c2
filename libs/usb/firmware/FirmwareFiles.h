#pragma once
// Where firmware images are found, and which firmware a programmer runs.

#include <string>
#include <vector>

#include "glo/Optional.h"

namespace usb::firmware {

// The path of a firmware file. A path with a '/' is taken as it is (when workingFolder is
// false, only an absolute one); a plain name is looked for in the working folder when
// workingFolder is true, then in each folder in order. Empty when it is not there.
std::string FindFirmwareFile(const std::string& file, const std::vector<std::string>& folders,
                             bool workingFolder);

// The folders, one a line, for messages.
std::string FolderList(const std::vector<std::string>& folders);

struct Version_t {
    unsigned Major = 0;
    unsigned Minor = 0;

    friend auto operator<=>(const Version_t&, const Version_t&) = default;
    std::string Text() const;
};

// The version "x.y" in a programmer's description ("... Software Version x.y"); empty when
// the description names none.
glo::Optional_t<Version_t> FirmwareVersionOf(const std::string& description);

// The oldest programmer firmware this program works with.
inline constexpr Version_t kRequiredVersion{1, 0};

}  // namespace usb::firmware
