#pragma once
// A system failure on a file as the terminal programs report it, in the system's own terms:
// what was done to which file (input or output), the path, the reason as the C library
// names the errno, and the program's error code in brackets:
//   cannot create the output file '/no/such/dir/out.vup': No such file or directory [2]
// The run's dialogs and the error report keep the program's own texts; only the terminal
// says it this way.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "win/Error.h"

namespace tool {

struct SystemError_t {
    std::string path;  // empty when the failing call did not name a file
    win::FileRole_t role = win::FileRole_t::Unknown;
    bool atOpen = false;     // the file could not be opened or created at all
    int err = 0;             // the errno; 0 when the failure did not come from one
    std::uint32_t code = 0;  // the program's error code
};

// The system failure an exception of the win::Error_t family carries; none for others.
inline std::optional<SystemError_t> SystemErrorOf(const std::exception& e) {
    const auto* error = dynamic_cast<const win::Error_t*>(&e);
    if (error == nullptr) {
        return std::nullopt;
    }
    SystemError_t s;
    s.err = error->SystemErrno();
    s.code = error->ErrorCode();
    if (const auto* file = dynamic_cast<const win::FileError_t*>(&e)) {
        s.path = file->Path();
        s.role = file->Role();
        s.atOpen = file->AtOpen();
    }
    return s;
}

// The reason: the C library's description of the errno, else the program's own text for the
// code (without its line end and full stop).
inline std::string SystemReason(const SystemError_t& s) {
    if (s.err != 0) {
        if (const char* text = strerrordesc_np(s.err)) {
            return text;
        }
    }
    std::string text = win::GetSystemMessage(s.code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
        text.pop_back();
    }
    return text.empty() ? "error " + std::to_string(s.code) : text;
}

inline const char* RoleName(win::FileRole_t role) {
    switch (role) {
        case win::FileRole_t::Input:
            return "input";
        case win::FileRole_t::Output:
            return "output";
        case win::FileRole_t::Unknown:
            break;
    }
    return nullptr;
}

// The line the terminal shows: "cannot create the output file 'PATH': REASON [CODE]".
inline std::string SystemErrorText(const SystemError_t& s) {
    std::string what;
    switch (s.role) {
        case win::FileRole_t::Input:
            what = s.atOpen ? "cannot open the input file" : "cannot read the input file";
            break;
        case win::FileRole_t::Output:
            what = s.atOpen ? "cannot create the output file" : "cannot write the output file";
            break;
        case win::FileRole_t::Unknown:
            what = "failed on the file";
            break;
    }
    const std::string reason = SystemReason(s) + " [" + std::to_string(s.code) + "]";
    return s.path.empty() ? reason : what + " '" + s.path + "': " + reason;
}

// The same facts for a JSON result object: {"path","role","reason","errno","code"}, with
// null for what is not known.
inline nlohmann::ordered_json SystemErrorFields(const SystemError_t& s) {
    const char* role = RoleName(s.role);
    return {{"path", s.path.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(s.path)},
            {"role", role == nullptr ? nlohmann::ordered_json() : nlohmann::ordered_json(role)},
            {"reason", SystemReason(s)},
            {"errno", s.err == 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(s.err)},
            {"code", s.code}};
}

// "N bytes (X.XX MiB)".
inline std::string SizeText(std::uint64_t bytes) {
    char mib[32];
    std::snprintf(mib, sizeof mib, "%.2f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return std::to_string(bytes) + " bytes (" + mib + " MiB)";
}

// The sizes the terminal adds to "does not have sufficient space".
inline std::string SpaceText(std::uint64_t needed, std::uint64_t available) {
    return "Needed: " + SizeText(needed) + "; available: " + SizeText(available) + ".";
}

}  // namespace tool
