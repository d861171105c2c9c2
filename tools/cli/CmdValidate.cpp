// cardwright-cli validate FILE: checks an update data file from end to end.

#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "Command.h"
#include "StandardStreams.h"
#include "app/RunTexts.h"
#include "app/VupFile.h"
#include "win/Error.h"
#include "win/SmartTempFile.h"

namespace cli {

namespace {

int RunValidate(Output_t& out, const std::string& path) {
    Json_t fields = {{"file", path}};
    // Standard input ("-") is read to its end first, into a file of the program's own.
    std::unique_ptr<win::SmartTempFile_t> input;
    try {
        if (IsStandardStream(path)) {
            input = ReadStandardInput();
        }
        app::VupFile_t file(input ? input->Path() : path, win::kGenericRead, win::kOpenExisting);
        file.Validate();
        file.Close();
    } catch (const app::VupFile_t::BadVupFile_t& e) {
        // A file that changed under the reader is not a malformed one: name it.
        if (std::strcmp(e.what(), app::vup::kChangedWhileRead) == 0) {
            return out.Finish(Result_t::Failed, std::string(e.what()) + ": " + path, fields);
        }
        return out.Finish(Result_t::Failed, app::CorruptedText(e, path), fields);
    } catch (const win::Error_t& e) {
        const std::string text = SystemFailure(e, fields, path, win::FileRole_t::Input);
        return out.Finish(Result_t::Failed, text, fields);
    }
    return out.Finish(Result_t::Ok, "OK", fields);
}

}  // namespace

Command_t AddValidate(CLI::App& parent) {
    auto path = std::make_shared<std::string>();
    CLI::App* app = parent.add_subcommand("validate", "Check an update data file from end to end.");
    app->add_option("FILE", *path, "The update data file ('-': standard input)")->required();
    return {app, [path](Output_t& out) { return RunValidate(out, *path); }};
}

}  // namespace cli
