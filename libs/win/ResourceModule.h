#pragma once
// The program's resources, compiled into every program of the product: its version
// facts (the version resource) and its string table. A module is looked up once per
// process and lives until the process ends.

#include <cstdint>
#include <map>
#include <string>

namespace win {

// Windows codes raised when a resource is missing.
inline constexpr std::uint32_t kErrorResourceTypeNotFound = 1813;
inline constexpr std::uint32_t kErrorResourceNameNotFound = 1814;

struct FileVersion_t {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t build = 0;
    std::uint16_t revision = 0;

    friend bool operator==(const FileVersion_t&, const FileVersion_t&) = default;
};

// Looks a numbered text up; nullptr when the table has none with that number.
using TextLookup_t = const char* (*)(std::uint32_t id);

class ResourceModule_t {
public:
    ResourceModule_t(FileVersion_t version, std::uint16_t languageId, std::uint16_t codePage,
                     std::map<std::string, std::string> versionStrings, TextLookup_t texts);

    FileVersion_t FileVersion() const noexcept { return version_; }
    std::uint16_t LanguageId() const noexcept { return languageId_; }
    std::uint16_t CodePage() const noexcept { return codePage_; }

    // The string block of the first translation: language and code page as four
    // lower-case hexadecimal digits each, "040904b0" for 1033 and 1200.
    std::string StringBlock() const;

    // A version-resource string by name; a missing one raises win::Error_t (1813).
    std::string VersionString(const std::string& name) const;

    // A numbered text; nullptr when the module has none with that number.
    const char* FindText(std::uint32_t id) const noexcept;

private:
    FileVersion_t version_;
    std::uint16_t languageId_;
    std::uint16_t codePage_;
    std::map<std::string, std::string> strings_;
    TextLookup_t texts_;
};

// The program itself.
const ResourceModule_t& GetProgramModule();

// The module whose texts and custom resources the program uses, chosen on first use from
// the program's "ResourceFilename": missing, or naming the program itself, chooses the
// program. A separate resource library is not supported on this platform and raises
// win::Error_t (file not found).
const ResourceModule_t& GetResourceModule();

}  // namespace win
