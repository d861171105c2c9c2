/*
 * Output_t carries the command's name, its --json and --quiet choices and the programmer's name,
 * and Finish turns an outcome and message into either one JSON result object, written through
 * Line, or a printed line whose stream follows the exit code. SystemFailure, NoSpace and
 * RunFailureText each return text for the terminal and add the same facts to the caller's
 * `fields`, so a JSON result carries them as keys of their own. IdFields copies a card object's
 * identity and geometry up to top-level keys beside the whole card.
 */
#include "Output.h"

#include <cstdio>

#include "CommandLine.h"
#include "SystemError.h"
#include "app/CardJson.h"
#include "app/RunFailure.h"
#include "app/RunTexts.h"

namespace cli {

namespace {

// The result object's word for how the command ended: what a script branches on, with the
// exit code for the detail.
const char* ResultWord(Result_t outcome) noexcept {
    // Ok and DryRun give "ok", Declined and Refused give "declined", and every other case leaves
    // the switch and gives "failed".
    switch (outcome) {
        case Result_t::Ok:
        case Result_t::DryRun:
            return "ok";
        case Result_t::Cancelled:
            return "cancelled";
        case Result_t::Declined:
        case Result_t::Refused:
            return "declined";
        case Result_t::Failed:
        case Result_t::Mismatch:
        case Result_t::Fatal:
        case Result_t::Usage:
            break;
    }
    return "failed";
}

}  // namespace

std::string JsonText(const Json_t& value) {
    // An indent of -1 keeps the whole object on one line, which JSON Lines needs.
    return value.dump(-1, ' ', false, Json_t::error_handler_t::replace);
}

Output_t::Output_t(std::string command, bool json, bool quiet)
    : command_(std::move(command)), json_(json), quiet_(quiet) {}

void Output_t::Line(const Json_t& object) const {
    if (!json_) {
        return;
    }
    const std::string text = JsonText(object);
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

int Output_t::Finish(Result_t outcome, const std::string& message, const Json_t& fields) {
    finished_ = true;
    const int code = ExitCodeOf(outcome);
    if (json_) {
        Json_t result = {{"type", "result"},
                         {"command", command_.empty() ? Json_t() : Json_t(command_)},
                         {"programmer", programmer_},
                         {"result", ResultWord(outcome)},
                         {"exitCode", code},
                         {"message", message.empty() ? Json_t() : Json_t(message)},
                         {"jsonVersion", app::kJsonVersion}};
        // The command's fields come after the fixed keys; a field that reuses one of their names,
        // such as "message", replaces that value in its place.
        for (const auto& [key, value] : fields.items()) {
            result[key] = value;
        }
        Line(result);
        return code;
    }
    // Without --json an empty message prints nothing, but the exit code is still returned.
    if (message.empty()) {
        return code;
    }
    // The stream is chosen by exit code rather than by outcome, so every outcome whose code is
    // kExitOk prints on standard output.
    if (ExitCodeOf(outcome) == app::kExitOk) {
        std::fprintf(stdout, "%s\n", message.c_str());
        std::fflush(stdout);
    } else {
        std::fprintf(stderr, "cardwright-cli %s: %s\n", command_.c_str(), message.c_str());
        std::fflush(stderr);
    }
    return code;
}

std::string SystemFailure(const win::Error_t& e, Json_t& fields, const std::string& path,
                          win::FileRole_t role) {
    tool::SystemError_t s = *tool::SystemErrorOf(e);
    // The caller's path and role replace the ones the error carries only when the caller gives
    // them.
    if (!path.empty()) {
        s.path = path;
    }
    if (role != win::FileRole_t::Unknown) {
        s.role = role;
    }
    fields["systemError"] = tool::SystemErrorFields(s);
    return tool::SystemErrorText(s);
}

std::string NoSpace(std::uint64_t needed, std::uint64_t available, Json_t& fields) {
    fields["space"] = {{"needed", needed}, {"available", available}};
    return std::string(app::kNoSpace) + "\n" + tool::SpaceText(needed, available);
}

std::string RunFailureText(const app::RunFailure_t& failure, Json_t& fields) {
    if (failure.systemError) {
        try {
            // Rethrowing recovers the stored exception's type: a win::Error_t gives system text,
            // and any other type gives empty text, so the caller falls back to the card's own
            // message.
            std::rethrow_exception(failure.systemError);
        } catch (const win::Error_t& e) {
            return SystemFailure(e, fields);
        } catch (...) {
            return {};
        }
    }
    // A nonzero needed size means the run failed for space; when neither fact is set the text is
    // empty.
    if (failure.needed != 0) {
        return NoSpace(failure.needed, failure.available, fields);
    }
    return {};
}

Json_t IdFields(const Json_t& card) {
    Json_t fields = {{"card", card}};
    // These four come from the card's top level and the next nine from its "geometry" object, all
    // after "card" in the ordered object.
    for (const char* name : {"maker", "device", "chipCount", "present"}) {
        fields[name] = card[name];
    }
    for (const char* name : {"chipShift", "blockShift", "pageShift", "spareSize", "eraseCycles",
                             "accessCycles", "readMode", "tableOffset", "tableLength"}) {
        fields[name] = card["geometry"][name];
    }
    return fields;
}

}  // namespace cli
