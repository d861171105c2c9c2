// cardwright-cli build OUT INPUT...: repackages the inputs into OUT and checks OUT, the way
// the card-making run does with its temporary file.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "Command.h"
#include "app/VupFile.h"
#include "bin/FileHandle.h"
#include "dio/ExitThread.h"
#include "glo/Exception.h"
#include "thr/Event.h"
#include "win/Error.h"

namespace cli {

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return kExitFailed;
}

std::string Corrupted(const app::VupFile_t::BadVupFile_t& e, const std::string& path) {
    return std::string(e.what()) + ".\n" + path + " appears to be corrupted.";
}

std::string Unopenable(const std::string& path) {
    return "Unable to open the data file: " + path;
}

// The output is built and checked under a new name in its own folder and renamed into
// place only when it is sound: a failed build leaves no partial file, and an existing file
// of that name stays untouched until then. The rename replaces a symbolic link at the
// output path itself; what it points to is never written.
class Staged_t {
public:
    explicit Staged_t(const std::string& outPath) : out_(outPath) {
        bin::FileHandle_t file = bin::FileHandle_t::CreateBeside(outPath, path_);
        file.Close();
    }
    ~Staged_t() {
        if (!path_.empty()) {
            bin::FileHandle_t::Remove(path_);
        }
    }
    Staged_t(const Staged_t&) = delete;
    Staged_t& operator=(const Staged_t&) = delete;

    const std::string& Path() const noexcept { return path_; }
    void Commit() {
        bin::FileHandle_t::Rename(path_, out_);
        path_.clear();
    }

private:
    std::string out_;
    std::string path_;
};

// True when `a` and `b` name the same existing file: creating OUT over an input would
// empty the input before it is read.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace

int RunBuild(const Args_t& args) {
    static const Command_t kSelf = {"build", "build OUT [INPUT...]", "", nullptr};
    if (args.empty()) {
        return UsageError(kSelf, "missing OUT");
    }
    const std::string& outPath = args[0];
    const std::vector<std::string> inputs(args.begin() + 1, args.end());

    for (const auto& in : inputs) {
        if (SameFile(outPath, in)) {
            return UsageError(kSelf, "OUT must not be one of the inputs: " + in);
        }
    }

    // Build into a new file beside OUT.
    std::unique_ptr<Staged_t> staged;
    std::size_t failedAt = app::VupFile_t::kOutput;
    auto culprit = [&] { return failedAt == app::VupFile_t::kOutput ? outPath : inputs[failedAt]; };
    try {
        thr::Event_t cancel(true, false);
        app::VupFile_t::Progress_t progress;
        staged = std::make_unique<Staged_t>(outPath);
        app::VupFile_t out(staged->Path(), win::kGenericWrite, win::kTruncateExisting);
        out.BuildUpdate(inputs, cancel, progress, &failedAt);
        out.Close();
    } catch (const app::VupFile_t::BadVupFile_t& e) {
        return Fail(Corrupted(e, culprit()));
    } catch (const win::Error_t&) {
        return Fail(Unopenable(culprit()));
    } catch (const dio::ExitThread_t&) {
        return Fail("Cancelled.");
    } catch (const std::exception& e) {
        return Fail(e.what());
    }

    // Check it from end to end, then put it in place as OUT.
    try {
        app::VupFile_t out(staged->Path(), win::kGenericRead, win::kOpenExisting);
        if (out.Size() > std::numeric_limits<std::uint32_t>::max()) {
            throw glo::OutOfRange_t(GLO_HERE, "The update file is larger than 4 GiB: " + outPath);
        }
        out.Validate();
        out.Close();
        staged->Commit();
    } catch (const app::VupFile_t::BadVupFile_t& e) {
        return Fail(Corrupted(e, outPath));
    } catch (const win::Error_t&) {
        return Fail(Unopenable(outPath));
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    return kExitOk;
}

}  // namespace cli
