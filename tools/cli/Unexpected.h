#pragma once
// Unexpected failures (exit code 3) as cardwright-cli reports them. Each runs the
// fatal-error path (err/FatalErrorPath.h): the failure is appended to the error report, and
// the external reporter starts when one is installed. The program's display of the path only
// notes what it was told, and the command's result says it: what failed and where it was
// raised, and which report holds it ("errorReport" in the JSON result, null when the report
// could not be written).

#include <exception>
#include <optional>
#include <string>

#include "Output.h"
#include "err/FatalValues.h"

namespace cli {

struct Unexpected_t {
    err::FatalValues_t values;
    std::string reportPath;  // the report that holds the failure; empty when not written
};

// Installs the display of the fatal-error path for the process, before any command runs.
void InstallUnexpectedDisplay();

// The failure the path noted last, wherever it ran (the card-making run's workers hand it to
// the main thread), and forgets it; none when the path has not run since.
std::optional<Unexpected_t> TakeUnexpected();

// Runs the path for the failure on this thread; what it noted.
Unexpected_t ReportUnexpected(const std::exception& e);
// The same for the failure being handled (in a catch block), whatever its type.
Unexpected_t ReportCurrentUnexpected();

// The result's message for an unexpected failure: what failed and where, then which report
// holds it; adds "errorReport" to `fields`.
std::string UnexpectedText(const Unexpected_t& failure, Json_t& fields);

// The sentence that names the report: "The failure was added to the error report PATH." or,
// when it could not be written, "The failure could not be added to the error report PATH."
std::string ReportSentence(const std::string& reportPath);

}  // namespace cli
