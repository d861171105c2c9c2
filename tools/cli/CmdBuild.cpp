// cardwright-cli build OUT INPUT...: repackages the inputs into OUT and checks OUT, the way
// the card-making run does with its temporary file.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Cancel.h"
#include "Command.h"
#include "OutputFile.h"
#include "StandardStreams.h"
#include "app/RunTexts.h"
#include "app/VupFile.h"
#include "bin/FileHandle.h"
#include "dio/ExitThread.h"
#include "glo/Exception.h"
#include "thr/Event.h"
#include "win/Error.h"
#include "win/SmartTempFile.h"

namespace cli {

namespace {

// The output is built and checked under a new name in its own folder and renamed into
// place only when it is sound: a failed build leaves no partial file, and an existing file
// of that name stays untouched until then. The rename replaces a symbolic link at the
// output path itself; what it points to is never written. Standard output ("-") gets the
// output, built in the program's temporary folder, once it is sound.
class Staged_t {
public:
    explicit Staged_t(const std::string& outPath) : out_(outPath) {
        if (IsStandardStream(outPath)) {
            temp_ = std::make_unique<win::SmartTempFile_t>("vup", 0);
            path_ = temp_->Path();
            return;
        }
        bin::FileHandle_t file = bin::FileHandle_t::CreateBeside(outPath, path_);
        file.Close();
    }
    ~Staged_t() {
        if (!path_.empty() && !temp_) {
            bin::FileHandle_t::Remove(path_);
        }
    }
    Staged_t(const Staged_t&) = delete;
    Staged_t& operator=(const Staged_t&) = delete;

    const std::string& Path() const noexcept { return path_; }
    void Commit() {
        if (temp_) {
            CopyToStandardOutput(path_);
        } else {
            bin::FileHandle_t::Rename(path_, out_);
        }
        path_.clear();
    }

private:
    std::string out_;
    std::string path_;
    std::unique_ptr<win::SmartTempFile_t> temp_;  // for standard output
};

// True when `a` and `b` name the same existing file: creating OUT over an input would
// empty the input before it is read.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

struct BuildOptions_t {
    std::string out;
    std::vector<std::string> inputs;
};

// A system failure, on the file the command names: OUT rather than its staged name.
int FailOn(Output_t& out, const win::Error_t& e, const std::string& path, win::FileRole_t role,
           const Json_t& fields) {
    Json_t withError = fields;
    const std::string text = SystemFailure(e, withError, path, role);
    return out.Finish(Result_t::Failed, text, withError);
}

// The command's result when the command line asks for what cannot be built; -1 when the
// build can go on.
int RefuseBuild(Output_t& out, const BuildOptions_t& a, const Json_t& fields) {
    const std::string& outPath = a.out;
    if (IsStandardStream(outPath) && out.Json()) {
        return out.Finish(Result_t::Usage, StandardOutputTakenByJson("OUT"), fields);
    }
    if (std::count_if(a.inputs.begin(), a.inputs.end(), IsStandardStream) > 1) {
        return out.Finish(Result_t::Usage, "standard input ('-') can be one INPUT only", fields);
    }
    // A device, FIFO or socket at OUT stays as it is: nothing is built for it.
    if (const std::string why = tool::SpecialOutputText(outPath); !why.empty()) {
        return out.Finish(Result_t::Failed, why, fields);
    }
    for (const auto& in : a.inputs) {
        if (!IsStandardStream(outPath) && !IsStandardStream(in) && SameFile(outPath, in)) {
            return out.Finish(Result_t::Failed, "OUT must not be one of the inputs: " + in, fields);
        }
    }
    return -1;
}

// Checks the staged build from end to end, then puts it in place as OUT.
int CheckAndCommit(Output_t& out, Staged_t& staged, const std::string& outPath,
                   const Json_t& fields) {
    try {
        app::VupFile_t file(staged.Path(), win::kGenericRead, win::kOpenExisting);
        if (file.Size() > std::numeric_limits<std::uint32_t>::max()) {
            return out.Finish(Result_t::Failed, "The update file is larger than 4 GiB: " + outPath,
                              fields);
        }
        file.Validate();
        file.Close();
    } catch (const app::VupFile_t::BadVupFile_t& e) {
        return out.Finish(Result_t::Failed, app::CorruptedText(e, outPath), fields);
    } catch (const win::Error_t& e) {
        // Reading back what was just built.
        return FailOn(out, e, outPath, win::FileRole_t::Output, fields);
    }
    if (CancelOnSignal_t::Interrupted()) {
        return out.Finish(Result_t::Cancelled, "Cancelled.", fields);
    }
    try {
        staged.Commit();
    } catch (const win::Error_t& e) {
        return FailOn(out, e, outPath, win::FileRole_t::Output, fields);
    }
    return out.Finish(Result_t::Ok, "", fields);
}

int RunBuild(Output_t& out, const BuildOptions_t& a) {
    const std::string& outPath = a.out;
    const std::vector<std::string>& inputs = a.inputs;
    const Json_t fields = {{"file", outPath}, {"inputs", inputs}};
    if (const int refused = RefuseBuild(out, a, fields); refused >= 0) {
        return refused;
    }
    thr::Event_t cancel(true, false);
    const CancelOnSignal_t signals(cancel);
    // Build into a new file beside OUT; a failed build leaves OUT as it was: the staged
    // file goes with `staged`.
    std::unique_ptr<Staged_t> staged;
    std::size_t failedAt = app::VupFile_t::kOutput;
    auto culprit = [&] { return failedAt == app::VupFile_t::kOutput ? outPath : inputs[failedAt]; };
    // Standard input ("-") is read to its end first, into a file of the program's own.
    std::unique_ptr<win::SmartTempFile_t> input;
    std::vector<std::string> paths = inputs;
    try {
        for (std::string& path : paths) {
            if (IsStandardStream(path)) {
                failedAt = static_cast<std::size_t>(&path - paths.data());
                input = ReadStandardInput();
                path = input->Path();
            }
        }
        failedAt = app::VupFile_t::kOutput;
        app::VupFile_t::Progress_t progress;
        staged = std::make_unique<Staged_t>(outPath);
        app::VupFile_t file(staged->Path(), win::kGenericWrite, win::kTruncateExisting);
        file.BuildUpdate(paths, cancel, progress, &failedAt);
        file.Close();
    } catch (const app::VupFile_t::BadVupFile_t& e) {
        return out.Finish(Result_t::Failed, app::CorruptedText(e, culprit()), fields);
    } catch (const win::Error_t& e) {
        return FailOn(
            out, e, culprit(),
            failedAt == app::VupFile_t::kOutput ? win::FileRole_t::Output : win::FileRole_t::Input,
            fields);
    } catch (const dio::ExitThread_t&) {
        return out.Finish(Result_t::Cancelled, "Cancelled.", fields);
    }
    if (CancelOnSignal_t::Interrupted()) {
        return out.Finish(Result_t::Cancelled, "Cancelled.", fields);
    }
    return CheckAndCommit(out, *staged, outPath, fields);
}

}  // namespace

Command_t AddBuild(CLI::App& parent) {
    auto options = std::make_shared<BuildOptions_t>();
    CLI::App* app =
        parent.add_subcommand("build", "Repackage update data files into OUT and check it.");
    app->add_option("OUT", options->out, "The update file to make ('-': standard output)")
        ->required();
    // An update without inputs would be empty: at least one is required.
    app->add_option("INPUT", options->inputs,
                    "The update data files to repackage ('-': standard input)")
        ->required();
    return {app, [options](Output_t& out) { return RunBuild(out, *options); }};
}

}  // namespace cli
