#include "Output.h"

#include <cstdio>

#include "CommandLine.h"
#include "SystemError.h"
#include "app/RunFailure.h"
#include "app/RunTexts.h"

namespace cli {

namespace {

const char* ResultName(Outcome_t outcome) noexcept {
    switch (outcome) {
        case Outcome_t::Ok:
            return "ok";
        case Outcome_t::Cancelled:
            return "cancelled";
        case Outcome_t::Declined:
            return "declined";
        case Outcome_t::Failed:
        case Outcome_t::Mismatch:
        case Outcome_t::Fatal:
        case Outcome_t::Usage:
            break;
    }
    return "failed";
}

}  // namespace

int ExitCodeOf(Outcome_t outcome) noexcept {
    switch (outcome) {
        case Outcome_t::Ok:
            return tool::kExitOk;
        case Outcome_t::Failed:
            return tool::kExitFailed;
        case Outcome_t::Mismatch:
            return tool::kExitMismatch;
        case Outcome_t::Declined:
            return tool::kExitDeclined;
        case Outcome_t::Cancelled:
            return tool::kExitCancelled;
        case Outcome_t::Usage:
            return tool::kExitUsage;
        case Outcome_t::Fatal:
            break;
    }
    return tool::kExitFatal;
}

std::string JsonText(const Json_t& value) {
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

int Output_t::Finish(Outcome_t outcome, const std::string& message, const Json_t& fields) {
    finished_ = true;
    const int code = ExitCodeOf(outcome);
    if (json_) {
        Json_t result = {{"type", "result"},
                         {"command", command_.empty() ? Json_t() : Json_t(command_)},
                         {"programmer", programmer_},
                         {"result", ResultName(outcome)},
                         {"exitCode", code},
                         {"message", message.empty() ? Json_t() : Json_t(message)}};
        for (const auto& [key, value] : fields.items()) {
            result[key] = value;
        }
        Line(result);
        return code;
    }
    if (message.empty()) {
        return code;
    }
    if (outcome == Outcome_t::Ok) {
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
            std::rethrow_exception(failure.systemError);
        } catch (const win::Error_t& e) {
            return SystemFailure(e, fields);
        } catch (...) {
            return {};
        }
    }
    if (failure.needed != 0) {
        return NoSpace(failure.needed, failure.available, fields);
    }
    return {};
}

Json_t IdFields(const usb::CardId_t& id, const usb::CardGeometry_t& g) {
    return {{"maker", id.Maker},
            {"device", id.Device},
            {"chipCount", id.ChipCount},
            {"present", id.Present},
            {"chipShift", g.ChipShift},
            {"blockShift", g.BlockShift},
            {"pageShift", g.PageShift},
            {"spareSize", g.SpareSize},
            {"eraseCycles", g.EraseCycles},
            {"accessCycles", g.AccessCycles},
            {"readMode", g.ReadMode},
            {"tableOffset", g.TableOffset},
            {"tableLength", g.TableLength}};
}

}  // namespace cli
