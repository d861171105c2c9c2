/*
 * Fills the application facts once from the module's version strings and file version. It then
 * formats the version and build-stamp texts, whose content depends on the BuildType string.
 */
#include "win/AppMetaData.h"

#include <utility>

#include "win/AppMetaDataConfig.h"

namespace win {

AppMetaData::AppMetaData(const ResourceModule_t& module, std::string buildDate,
                         std::string buildTime, std::string builder)
    : productName_(module.VersionString("ProductName")),
      internalName_(module.VersionString("InternalName")),
      version_(module.FileVersion()),
      partNumber_(module.VersionString("PartNumber")),
      betaEmail_(module.VersionString("BetaEmail")),
      buildDate_(std::move(buildDate)),
      buildTime_(std::move(buildTime)),
      builder_(std::move(builder)),
      classNameGuid_(module.VersionString("ClassNameGuid")),
      buildType_(module.VersionString("BuildType")),
      legalCopyright_(module.VersionString("LegalCopyright")) {}

// A function-local static is built on the first call and is thread-safe. If the constructor
// throws, the instance stays unbuilt and the next call tries again.
const AppMetaData& AppMetaData::Get() {
    // __DATE__ and __TIME__ of this source are the build's date and time.
    static const AppMetaData instance(GetProgramModule(), __DATE__, __TIME__, CW_CFG_BUILDER);
    return instance;
}

std::string AppMetaData::VersionText() const {
    std::string text = std::to_string(version_.major) + "." + std::to_string(version_.minor) + "." +
                       std::to_string(version_.build);
    if (!IsRelease()) {
        text += '.';
        text += std::to_string(version_.revision);
        text += ' ';
        text += buildType_;
    }
    return text;
}

glo::Optional_t<std::string> AppMetaData::BuildTimeText() const {
    // Release builds and any other build type give no time text.
    if (buildType_ == "Internal" || buildType_ == "Alpha") {
        return buildDate_ + " " + buildTime_;
    }
    return {};
}

glo::Optional_t<std::string> AppMetaData::BuilderText() const {
    if (buildType_ == "Internal") {
        return "(" + builder_ + ")";
    }
    return {};
}

}  // namespace win
