#include "err/ClientError.h"

#include <cstdio>

#include "win/AppMetaData.h"
#include "win/SystemInfo.h"

namespace err {
namespace {

std::string N(const xml::String_t& s) {
    return xml::Narrow(s);
}

}  // namespace

ClientError_t::ClientError_t(const std::string& file, std::uint16_t line,
                             const std::string& message, const std::string& subId,
                             const glo::Optional_t<std::uint32_t>& programAddress,
                             const glo::StackTrace_t& stackTrace)
    : error_(
          std::make_unique<ae1::Error_t>(file, line, message, subId, programAddress, stackTrace)) {}

ClientError_t::ClientError_t(const ae1::Error_t& error)
    : error_(std::make_unique<ae1::Error_t>(error)) {}

const ae1::Error_t& ClientError_t::Error() const {
    GLO_ASSERT(error_ != nullptr);
    return *error_;
}

std::string FormatReportTime(glo::Time_t time) {
    const glo::CalendarTime_t c = time.ToCalendar(0);
    const int hour12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d/%d/%04d %d:%02d:%02d %s (UTC)", c.month, c.day, c.year,
                  hour12, c.minute, c.second, c.hour < 12 ? "AM" : "PM");
    return buf;
}

std::string ClientError_t::ErrorInformationText() const {
    const ae1::Error_t& e = Error();
    const ae1::Application_t& app = e.Application;
    const ae1::Version_t& v = app.Build.Version;
    const std::string type = N(app.Build.Type.Get());
    // Appended piece by piece: a "literal" + string temporary makes GCC 12 report a false
    // overlap (-Wrestrict) when it inlines the insert at -O3.
    std::string text = "\nApp: ";
    text += N(app.Name.Get());
    text += "\nAt: ";
    text += FormatReportTime(e.Time.Get());
    text += "\nOS: ";
    text += N(e.Computer.OperatingSystem.Get());
    text += "\nProcessor: ";
    text += N(e.Computer.Processor.Get());
    text += ", RAM: ";
    text += std::to_string(e.Computer.RamSize.Get());
    text += '\n';
    text += N(e.Exception.SourceCodeLocation.SourceFileName.Get());
    text += '-';
    text += std::to_string(e.Exception.SourceCodeLocation.SourceFileLine.Get());
    text += '-';
    text += std::to_string(v.VersionMajor.Get());
    text += '.';
    text += std::to_string(v.VersionMinor.Get());
    text += '.';
    text += std::to_string(v.BuildMajor.Get());
    if (type == "Release") {
        text += '.';
        text += std::to_string(v.BuildMinor.Get());
    }
    if (type == "Internal" || type == "Alpha") {
        text += '\n';
        text += N(app.Build.Time.Get());
        if (type == "Internal") {
            text += '(';
            text += N(app.Build.Builder.Get());
            text += ')';
        }
    }
    if (e.Exception.Extra.IsSet()) {
        text += '\n';
        text += N(e.Exception.Extra->Text());
    }
    return text;
}

std::string FallbackErrorInformationText(const std::string& file, std::uint16_t line,
                                         const std::string& message, const std::string& subId,
                                         const glo::Optional_t<std::uint32_t>& programAddress,
                                         const glo::StackTrace_t& stackTrace, glo::Time_t now) {
    const win::AppMetaData& f = win::AppMetaData::Get();
    std::string text = "\nApp: " + f.ProductName();
    text += "\nAt: " + FormatReportTime(now);
    text += "\nOS: " + win::DescribeOperatingSystem();
    text += "\nProcessor: " + win::DescribeProcessor() +
            ", RAM: " + std::to_string(win::GetRamSize()) + "\n";
    text += ae1::FileNamePart(file) + "-" + std::to_string(line) + "-" +
            std::to_string(f.VersionMajor()) + "." + std::to_string(f.VersionMinor()) + "." +
            std::to_string(f.VersionBuild()) + "." + std::to_string(f.VersionRevision());
    text += "\nLanguage ID: " + std::to_string(win::GetUiLanguageId());
    text += "\nPart Number: " + f.PartNumber() + "\nBuild Type: " + f.BuildType();
    const glo::Optional_t<std::string> buildTime = f.BuildTimeText();
    if (buildTime.IsSet()) {
        text += "\n" + *buildTime;
        const glo::Optional_t<std::string> builder = f.BuilderText();
        if (builder.IsSet()) {
            text += *builder;
        }
    }
    if (!message.empty()) {
        text += "\nExtra: " + message;
    }
    if (!subId.empty()) {
        text += "\nSub ID: " + subId;
    }
    if (programAddress.IsSet()) {
        text += "\nProgram Address: " + std::to_string(*programAddress);
    }
    if (!stackTrace.empty()) {
        text += "\nStack Trace: ";
        for (const std::uint32_t a : stackTrace) {
            text += '\n';
            text += std::to_string(a);
        }
    }
    return text;
}

}  // namespace err
