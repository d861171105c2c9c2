#pragma once
// What a command of cardwright-cli reports, in one shape for every command. With --json,
// standard output carries JSON Lines (docs/cli-json.md): progress objects while the
// command runs, then one result object
//   {"type":"result","command":...,"programmer":...,"result":"ok|failed|cancelled|declined",
//    "exitCode":N,"message":...,<the command's own fields>}
// Without --json, a command prints its text on standard output, and a failure as
// "cardwright-cli COMMAND: message" on standard error.

#include <nlohmann/json.hpp>
#include <string>

#include "usb/CardGeometry.h"

namespace cli {

using Json_t = nlohmann::ordered_json;

// How a command ended; each outcome has one exit code (tools/common/CommandLine.h).
enum class Outcome_t { Ok, Failed, Mismatch, Declined, Cancelled, Fatal };

int ExitCodeOf(Outcome_t outcome) noexcept;

// One line of JSON text: UTF-8 passes through as it is, bytes that are not UTF-8 become
// U+FFFD, so the line is always valid JSON.
std::string JsonText(const Json_t& value);

class Output_t {
public:
    Output_t(std::string command, bool json);

    bool Json() const noexcept { return json_; }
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
    int Finish(Outcome_t outcome, const std::string& message,
               const Json_t& fields = Json_t::object());
    bool Finished() const noexcept { return finished_; }

private:
    std::string command_;
    bool json_;
    Json_t programmer_;
    bool finished_ = false;
};

// The card identity and geometry fields that id and info both report.
Json_t IdFields(const usb::CardId_t& id, const usb::CardGeometry_t& g);

}  // namespace cli
