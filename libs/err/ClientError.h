#pragma once
// One error of the fatal-error path, as it goes into the report.

#include <cstdint>
#include <memory>
#include <string>

#include "err/ae1/Error.h"
#include "glo/Exception.h"
#include "glo/Optional.h"
#include "glo/Time.h"

namespace err {

class ClientError_t {
public:
    // A new report error from the six values, the program's facts and the current time.
    ClientError_t(const std::string& file, std::uint16_t line, const std::string& message,
                  const std::string& subId, const glo::Optional_t<std::uint32_t>& programAddress,
                  const glo::StackTrace_t& stackTrace);
    explicit ClientError_t(const ae1::Error_t& error);

    bool HasError() const noexcept { return error_ != nullptr; }
    // Asserts that an error is held.
    const ae1::Error_t& Error() const;

    // The readable text of the error (no sub-identifier, address or stack trace).
    std::string ErrorInformationText() const;

private:
    std::unique_ptr<ae1::Error_t> error_;
};

// "1/31/2007 8:05:09 AM (UTC)": the time in UTC as locale 1033 writes a short date and a
// time with seconds, and the zone label.
std::string FormatReportTime(glo::Time_t time);

// The text of the fallback dialog, from the six values and the program's facts only.
std::string FallbackErrorInformationText(const std::string& file, std::uint16_t line,
                                         const std::string& message, const std::string& subId,
                                         const glo::Optional_t<std::uint32_t>& programAddress,
                                         const glo::StackTrace_t& stackTrace, glo::Time_t now);

}  // namespace err
