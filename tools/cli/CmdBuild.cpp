// cardwright-cli build OUT INPUT...: repackages the inputs into OUT and checks OUT, the way
// the card-making run does with its temporary file.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <string>

#include "Command.h"
#include "app/VupFile.h"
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

    // Build into OUT.
    std::size_t failedAt = app::VupFile_t::kOutput;
    auto culprit = [&] { return failedAt == app::VupFile_t::kOutput ? outPath : inputs[failedAt]; };
    try {
        thr::Event_t cancel(true, false);
        app::VupFile_t::Progress_t progress;
        app::VupFile_t out(outPath, win::kGenericWrite, win::kCreateAlways);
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

    // Check OUT from end to end.
    try {
        app::VupFile_t out(outPath, win::kGenericRead, win::kOpenExisting);
        if (out.Size() > std::numeric_limits<std::uint32_t>::max()) {
            throw glo::OutOfRange_t(GLO_HERE, "The update file is larger than 4 GiB: " + outPath);
        }
        out.Validate();
        out.Close();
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
