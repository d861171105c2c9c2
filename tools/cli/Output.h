#pragma once
// What a command of cardwright-cli reports, in one shape for every command. With --json,
// standard output carries JSON Lines (docs/cli-json.md): progress objects while the
// command runs, then one result object
//   {"type":"result","command":...,"programmer":...,"result":"ok|failed|cancelled|declined",
//    "exitCode":N,"message":...,"jsonVersion":N,<the command's own fields>}
// Without --json, a command prints its text on standard output, and a failure as
// "cardwright-cli COMMAND: message" on standard error. With --quiet, a command shows no
// progress and no notes: only its failures and its result.

#include <nlohmann/json.hpp>
#include <string>

#include "app/Result.h"
#include "usb/card/CardGeometry.h"
#include "win/Error.h"

namespace app {
struct RunFailure_t;
}

namespace cli {

using Json_t = nlohmann::ordered_json;

// How a command ended, and its exit code: the one list of endings (app/Result.h).
using app::ExitCodeOf;
using app::Result_t;

// One line of JSON text: UTF-8 passes through as it is, bytes that are not UTF-8 become
// U+FFFD, so the line is always valid JSON.
std::string JsonText(const Json_t& value);

class Output_t {
public:
    // `command` is empty when the command line names none (its "command" is null).
    Output_t(std::string command, bool json, bool quiet = false);

    bool Json() const noexcept { return json_; }
    bool Quiet() const noexcept { return quiet_; }
    const std::string& Command() const noexcept { return command_; }

    // The programmer the command works on (its device name); null until set.
    void SetProgrammer(const std::string& deviceName) { programmer_ = deviceName; }
    const Json_t& Programmer() const noexcept { return programmer_; }

    // Writes one object as a line on standard output and flushes it (only with --json).
    void Line(const Json_t& object) const;

    // Reports how the command ended and returns its exit code. With --json: the result
    // object, with `fields` appended. Otherwise: a message of a command that succeeded on
    // standard output, any other on standard error. An empty message is null in JSON
    // and not printed.
    int Finish(Result_t outcome, const std::string& message,
               const Json_t& fields = Json_t::object());
    bool Finished() const noexcept { return finished_; }

private:
    std::string command_;
    bool json_;
    bool quiet_;
    Json_t programmer_;
    bool finished_ = false;
};

// A system failure on a file, for the terminal: returns its text in the system's terms
// (tool::SystemErrorText) and adds the facts to `fields` as "systemError". `path` (when not
// empty) and `role` (when known) name the file as the command knows it, where the failure
// itself names another path (a file staged under a temporary name) or none.
std::string SystemFailure(const win::Error_t& e, Json_t& fields, const std::string& path = {},
                          win::FileRole_t role = win::FileRole_t::Unknown);

// The sizes "does not have sufficient space" is about, for the terminal: returns the run's
// text followed by both sizes in bytes and MiB, and adds them to `fields` as "space".
std::string NoSpace(std::uint64_t needed, std::uint64_t available, Json_t& fields);

// What a card-making run told of its failure, for the terminal: the text that stands for the
// run's message (a system failure or the sizes, as above), with the facts added to `fields`;
// empty when the run told nothing.
std::string RunFailureText(const app::RunFailure_t& failure, Json_t& fields);

// The fields that id and info both report: the card in its one JSON form (app/CardJson.h)
// as "card", then, as before it, its identity and geometry as fields of their own (maker,
// device, chipCount, present, chipShift, blockShift, pageShift, spareSize, eraseCycles,
// accessCycles, readMode, tableOffset, tableLength).
Json_t IdFields(const Json_t& card);

}  // namespace cli
