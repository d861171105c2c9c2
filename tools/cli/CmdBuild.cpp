// cardwright-cli build OUT [INPUT...]: repackages the inputs into OUT and checks OUT, the way
// the card-making run does with its temporary file.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Cancel.h"
#include "Command.h"
#include "app/RunTexts.h"
#include "app/VupFile.h"
#include "dio/ExitThread.h"
#include "glo/Exception.h"
#include "thr/Event.h"
#include "win/Error.h"

namespace cli {

namespace {

std::string Corrupted(const app::VupFile_t::BadVupFile_t& e, const std::string& path) {
    return std::string(e.what()) + ".\n" + path + app::kCorrupted;
}

// True when `a` and `b` name the same existing file: creating OUT over an input would
// empty the input before it is read.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

struct BuildOptions_t {
    std::string out;
    std::vector<std::string> inputs;
};

int RunBuild(Output_t& out, const BuildOptions_t& a) {
    const std::string& outPath = a.out;
    const std::vector<std::string>& inputs = a.inputs;
    const Json_t fields = {{"file", outPath}, {"inputs", inputs}};
    const auto fail = [&](Outcome_t outcome, const std::string& message) {
        ::unlink(outPath.c_str());
        return out.Finish(outcome, message, fields);
    };
    for (const auto& in : inputs) {
        if (SameFile(outPath, in)) {
            return out.Finish(Outcome_t::Failed, "OUT must not be one of the inputs: " + in,
                              fields);
        }
    }

    thr::Event_t cancel(true, false);
    const CancelOnSignal_t signals(cancel);
    // Build into OUT.
    std::size_t failedAt = app::VupFile_t::kOutput;
    auto culprit = [&] { return failedAt == app::VupFile_t::kOutput ? outPath : inputs[failedAt]; };
    try {
        app::VupFile_t::Progress_t progress;
        app::VupFile_t file(outPath, win::kGenericWrite, win::kCreateAlways);
        file.BuildUpdate(inputs, cancel, progress, &failedAt);
        file.Close();
    } catch (const app::VupFile_t::BadVupFile_t& e) {
        return fail(Outcome_t::Failed, Corrupted(e, culprit()));
    } catch (const win::Error_t&) {
        return fail(Outcome_t::Failed, app::kCannotOpen + culprit());
    } catch (const dio::ExitThread_t&) {
        return fail(Outcome_t::Cancelled, "Cancelled.");
    }
    if (CancelOnSignal_t::Interrupted()) {
        return fail(Outcome_t::Cancelled, "Cancelled.");
    }

    // Check OUT from end to end.
    try {
        app::VupFile_t file(outPath, win::kGenericRead, win::kOpenExisting);
        if (file.Size() > std::numeric_limits<std::uint32_t>::max()) {
            return fail(Outcome_t::Failed, "The update file is larger than 4 GiB: " + outPath);
        }
        file.Validate();
        file.Close();
    } catch (const app::VupFile_t::BadVupFile_t& e) {
        return fail(Outcome_t::Failed, Corrupted(e, outPath));
    } catch (const win::Error_t&) {
        return fail(Outcome_t::Failed, app::kCannotOpen + outPath);
    }
    if (CancelOnSignal_t::Interrupted()) {
        return fail(Outcome_t::Cancelled, "Cancelled.");
    }
    return out.Finish(Outcome_t::Ok, "", fields);
}

}  // namespace

Command_t AddBuild(CLI::App& parent) {
    auto options = std::make_shared<BuildOptions_t>();
    CLI::App* app =
        parent.add_subcommand("build", "Repackage update data files into OUT and check it.");
    app->add_option("OUT", options->out, "The update file to make")->required();
    app->add_option("INPUT", options->inputs, "The update data files to repackage");
    return {app, [options](Output_t& out) { return RunBuild(out, *options); }};
}

}  // namespace cli
