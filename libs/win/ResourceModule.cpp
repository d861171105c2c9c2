/*
 * Builds the program's single ResourceModule_t from the build configuration on its first request
 * and keeps it for the rest of the run. The module holds the version strings, the language and
 * code page, and a pointer to the string-table lookup. GetResourceModule picks, once, the module
 * that texts come from. Only the program itself can be picked.
 */
#include "win/ResourceModule.h"

#include <cstdio>
#include <utility>

#include "win/AppMetaDataConfig.h"
#include "win/Error.h"
#include "win/StringTable.h"

namespace win {

ResourceModule_t::ResourceModule_t(FileVersion_t version, std::uint16_t languageId,
                                   std::uint16_t codePage,
                                   std::map<std::string, std::string> versionStrings,
                                   TextLookup_t texts)
    : version_(version),
      languageId_(languageId),
      codePage_(codePage),
      strings_(std::move(versionStrings)),
      texts_(texts) {}

// Each value is at most 0xffff, so the output is eight hex digits plus the terminator: 1033 gives
// "0409" and 1200 gives "04b0".
std::string ResourceModule_t::StringBlock() const {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04x%04x", static_cast<unsigned>(languageId_),
                  static_cast<unsigned>(codePage_));
    return buf;
}

// A missing name reuses the resource-type-not-found code, and the value is returned by value.
std::string ResourceModule_t::VersionString(const std::string& name) const {
    const auto it = strings_.find(name);
    if (it == strings_.end()) {
        throw Error_t(GLO_HERE, kErrorResourceTypeNotFound);
    }
    return it->second;
}

// A module built without a lookup function answers nullptr for every number.
const char* ResourceModule_t::FindText(std::uint32_t id) const noexcept {
    return texts_ ? texts_(id) : nullptr;
}

namespace {
// The program's own file name as the version resource records it.
constexpr const char* kProgramFileName = "cardwright";
}  // namespace

const ResourceModule_t& GetProgramModule() {
    // Built on the first call, and every later call returns the same object.
    static const ResourceModule_t module(
        FileVersion_t{CW_CFG_VERSION_MAJOR, CW_CFG_VERSION_MINOR, CW_CFG_VERSION_BUILD,
                      CW_CFG_VERSION_REVISION},
        1033, 1200,
        {
            {"FileVersion", CW_CFG_VERSION_TEXT},
            {"ProductVersion", CW_CFG_VERSION_TEXT},
            {"ProductName", CW_CFG_PRODUCT_NAME},
            {"InternalName", CW_CFG_PRODUCT_NAME},
            {"FileDescription", CW_CFG_PRODUCT_NAME " Application"},
            {"OriginalFilename", kProgramFileName},
            {"CompanyName", CW_CFG_COMPANY_NAME},
            {"LegalCopyright", CW_CFG_LEGAL_COPYRIGHT},
            {"ClassNameGuid", ""},
            {"BuildType", CW_CFG_BUILD_TYPE},
            {"PartNumber", CW_CFG_PART_NUMBER},
            {"BetaEmail", CW_CFG_SUPPORT_EMAIL},
            {"ResourceFilename", kProgramFileName},
        },
        &FindStringTableText);
    return module;
}

namespace {
// A missing "ResourceFilename" chooses the program. Here it equals "OriginalFilename", both
// kProgramFileName, so the program is chosen.
const ResourceModule_t& ChooseResourceModule() {
    const ResourceModule_t& program = GetProgramModule();
    std::string name;
    try {
        name = program.VersionString("ResourceFilename");
    } catch (const Error_t&) {
        return program;
    }
    if (name == program.VersionString("OriginalFilename")) {
        return program;
    }
    // Any other file name would need a separate resource library, which this platform does not
    // have.
    throw Error_t(GLO_HERE, kErrorFileNotFound);
}
}  // namespace

const ResourceModule_t& GetResourceModule() {
    // If ChooseResourceModule throws, the static is left uninitialised and the next call runs the
    // choice again.
    static const ResourceModule_t& module = ChooseResourceModule();
    return module;
}

}  // namespace win
