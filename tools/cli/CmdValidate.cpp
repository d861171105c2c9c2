// cardwright-cli validate FILE: checks an update data file from end to end.

#include <cstdio>
#include <cstring>
#include <exception>

#include "Command.h"
#include "app/VupFile.h"
#include "win/Error.h"

namespace cli {

int RunValidate(const Args_t& args) {
    static const Command_t kSelf = {"validate", "validate FILE", "", nullptr};
    if (args.size() != 1) {
        return UsageError(kSelf, args.empty() ? "missing FILE" : "too many arguments");
    }
    const std::string& path = args[0];
    try {
        app::VupFile_t file(path, win::kGenericRead, win::kOpenExisting);
        file.Validate();
        file.Close();
    } catch (const app::VupFile_t::BadVupFile_t& e) {
        // A file that changed under the reader is not a malformed one: name it.
        if (std::strcmp(e.what(), app::vup::kChangedWhileRead) == 0) {
            std::fprintf(stderr, "%s: %s\n", e.what(), path.c_str());
        } else {
            std::fprintf(stderr, "%s\n", e.what());
        }
        return kExitFailed;
    } catch (const win::Error_t&) {
        std::fprintf(stderr, "Unable to open the data file: %s\n", path.c_str());
        return kExitFailed;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitFailed;
    }
    std::printf("OK\n");
    return kExitOk;
}

}  // namespace cli
