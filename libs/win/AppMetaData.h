#pragma once
// The application's facts, read once from the program's version resource (compiled in
// from the build's product settings) and kept for the life of the process.

#include <cstdint>
#include <string>

#include "glo/Optional.h"
#include "win/ResourceModule.h"

namespace win {

class AppMetaData {
public:
    // The process-wide instance, created on first call from the program module. A
    // version string that is missing raises win::Error_t on that first call.
    static const AppMetaData& Get();

    // Reads the facts from `module`; the build date ("Mmm dd yyyy"), time ("hh:mm:ss")
    // and builder are passed in.
    AppMetaData(const ResourceModule_t& module, std::string buildDate, std::string buildTime,
                std::string builder);

    const std::string& ProductName() const noexcept { return productName_; }
    const std::string& InternalName() const noexcept { return internalName_; }
    std::uint16_t VersionMajor() const noexcept { return version_.major; }
    std::uint16_t VersionMinor() const noexcept { return version_.minor; }
    std::uint16_t VersionBuild() const noexcept { return version_.build; }
    std::uint16_t VersionRevision() const noexcept { return version_.revision; }
    FileVersion_t Version() const noexcept { return version_; }
    const std::string& PartNumber() const noexcept { return partNumber_; }
    const std::string& BetaEmail() const noexcept { return betaEmail_; }
    const std::string& BuildDate() const noexcept { return buildDate_; }
    const std::string& BuildTime() const noexcept { return buildTime_; }
    const std::string& Builder() const noexcept { return builder_; }
    const std::string& ClassNameGuid() const noexcept { return classNameGuid_; }
    const std::string& BuildType() const noexcept { return buildType_; }
    const std::string& LegalCopyright() const noexcept { return legalCopyright_; }

    // BuildType is exactly "Release".
    bool IsRelease() const noexcept { return buildType_ == "Release"; }

    // "major.minor.build"; other build types add ".revision" and " " + BuildType.
    std::string VersionText() const;

    // Build date + " " + build time, for "Internal" and "Alpha" builds only.
    glo::Optional_t<std::string> BuildTimeText() const;

    // "(" + builder + ")", for "Internal" builds only.
    glo::Optional_t<std::string> BuilderText() const;

private:
    std::string productName_;
    std::string internalName_;
    FileVersion_t version_;
    std::string partNumber_;
    std::string betaEmail_;
    std::string buildDate_;
    std::string buildTime_;
    std::string builder_;
    std::string classNameGuid_;
    std::string buildType_;
    std::string legalCopyright_;
};

}  // namespace win
