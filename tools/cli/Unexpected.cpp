/*
 * Turns an unexpected failure into the values a command's result reports. The installed display
 * stores, under a lock, the last failure the fatal-error path was told of, on whichever thread ran
 * it. ReportUnexpected clears that note, runs the path by constructing an err::FatalDialog_t, and
 * takes the fresh note back, building the values itself when none came. UnexpectedText then makes
 * the message and the "errorReport" field.
 */
#include "Unexpected.h"

#include <mutex>
#include <utility>

#include "app/RunTexts.h"
#include "err/FatalDialog.h"
#include "err/LogFile.h"
#include "glo/Exception.h"
#include "win/StructuredException.h"

namespace cli {

namespace {

// What the display was told last; the path may run on a worker of the card-making run.
struct Noted_t {
    std::mutex lock;
    std::optional<Unexpected_t> failure;
};

Noted_t& Noted() {
    static Noted_t noted;
    return noted;
}

}  // namespace

void InstallUnexpectedDisplay() {
    err::SetFatalDialogDisplay([](const err::FatalValues_t& values, const std::string& report) {
        Noted_t& noted = Noted();
        const std::lock_guard<std::mutex> hold(noted.lock);
        noted.failure = Unexpected_t{values, report};
    });
}

std::optional<Unexpected_t> TakeUnexpected() {
    Noted_t& noted = Noted();
    const std::lock_guard<std::mutex> hold(noted.lock);
    return std::exchange(noted.failure, std::nullopt);
}

Unexpected_t ReportUnexpected(const std::exception& e) {
    // Drops a note left by an earlier failure, so that the note taken after the path runs is this
    // one's.
    TakeUnexpected();
    if (const auto* structured = dynamic_cast<const win::StructuredException_t*>(&e)) {
        const err::FatalDialog_t report(GLO_HERE, *structured);
    } else if (const auto* g = dynamic_cast<const glo::Exception_t*>(&e)) {
        const err::FatalDialog_t report(*g);
    } else {
        const err::FatalDialog_t report(GLO_HERE, e);
    }
    // A path that ended in the external reporter shows no dialog: the report holds it.
    if (auto noted = TakeUnexpected()) {
        return *noted;
    }
    Unexpected_t failure;
    if (const auto* g = dynamic_cast<const glo::Exception_t*>(&e)) {
        failure.values = err::FatalValuesOf(*g);
    } else {
        failure.values = err::FatalValuesOf(GLO_HERE, e);
    }
    // When the report's path cannot be found, reportPath stays empty and the result's errorReport
    // is null.
    try {
        failure.reportPath = err::ReportFilePath();
    } catch (const std::exception&) {
    }
    return failure;
}

Unexpected_t ReportCurrentUnexpected() {
    try {
        // Rethrows the failure being handled; called with no exception in flight, this would
        // terminate the program.
        throw;
    } catch (const std::exception& e) {
        return ReportUnexpected(e);
    } catch (...) {
        // A thrown value that is no std::exception is reported as an unknown error raised here.
        return ReportUnexpected(glo::Exception_t(GLO_HERE, app::kUnknownError));
    }
}

std::string ReportSentence(const std::string& reportPath) {
    if (!reportPath.empty()) {
        return "The failure was added to the error report " + reportPath + ".";
    }
    // Built piece by piece: GCC 12 at -O3 misreads "literal" + string as an overlapping copy.
    std::string text = "The failure could not be added to the error report";
    // Even without the report, its path is named when it can be found; if that fails too, the
    // sentence ends without one.
    try {
        const std::string path = err::ReportFilePath();
        text += " ";
        text += path;
    } catch (const std::exception&) {
    }
    text += ".";
    return text;
}

std::string UnexpectedText(const Unexpected_t& failure, Json_t& fields) {
    fields["errorReport"] = failure.reportPath.empty() ? Json_t() : Json_t(failure.reportPath);
    const err::FatalValues_t& v = failure.values;
    return app::UnexpectedFailureText(v.message, v.file, v.line) + "\n" +
           ReportSentence(failure.reportPath);
}

}  // namespace cli
