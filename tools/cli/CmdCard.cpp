// cardwright-cli card commands: info, erase, write FILE, verify FILE, read OUT and blank,
// each on the card in one programmer (-p PROGRAMMER), with a progress display and --json.

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <algorithm>

#include "Cancel.h"
#include "Command.h"
#include "Programmer.h"
#include "ProgressPrinter.h"
#include "app/CardGuard.h"
#include "app/CardInput.h"
#include "bin/ifstream.h"
#include "bin/ofstream.h"
#include "bin/ostream.h"
#include "glo/Exception.h"
#include "term/Terminal.h"
#include "term/TerminalMessageBoxes.h"
#include "thr/Event.h"
#include "tui/MessageBoxIntf.h"
#include "usb/BadBlockTable.h"
#include "usb/DataCard.h"
#include "usb/DataCardDevice.h"
#include "usb/Exception.h"
#include "usb/EzUsbDeviceError.h"
#include "win/Error.h"

namespace cli {

namespace {

// The run's messages for the operator.
constexpr char kNoCard[] =
    "There is no data card in the programmer.\nPlease insert a card and try again.";
constexpr char kUnknownCard[] =
    "An unrecognized data card is in the programmer.\nPlease insert a different card and try "
    "again.\n\n";
constexpr char kUnreadable[] = "The card cannot be read.\nPlease try re-writing it.";
constexpr char kNoSpace[] =
    "The data card does not have sufficient space for the data.\nPlease insert another card "
    "and try again.";
constexpr char kNotVerified[] =
    "The data on the card could not be verified.\nThe card may be defective.";
constexpr char kCancelled[] = "The operation was cancelled.";

// What a command produced: success or the message, and extra JSON fields of the result.
struct Result_t {
    bool ok = true;
    bool declined = false;  // the operator said No, or a guard refused the card
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;  // name, JSON value
};

struct CardArgs_t {
    std::string driver;  // the backend's name; empty: the configured one
    std::string device;
    bool json = false;
    std::vector<std::string> positional;
    // Commands that destroy the card's content: the answer to the questions about
    // pre-programmed map data, and whether a demo card may be erased.
    term::Answer_t answer = term::Answer_t::Ask;
    bool force = false;
};

// Parses "-p PROGRAMMER [--json] [positional]", and for a destructive command
// "[--yes|--no] [--force]" too; returns an exit code when it fails.
bool ParseCardArgs(const Command_t& self, const Args_t& args, std::size_t positionals,
                   CardArgs_t& out, int& exitCode, bool destructive = false) {
    Args_t given = args;
    if (destructive) {
        out.answer = term::TakeAnswerOption(given);
        const auto end = std::remove(given.begin(), given.end(), std::string("--force"));
        out.force = end != given.end();
        given.erase(end, given.end());
    }
    Args_t rest;
    std::string why;
    if (!TakeProgrammerAndJson(given, out.driver, out.device, out.json, rest, why)) {
        exitCode = UsageError(self, why);
        return false;
    }
    for (const auto& a : rest) {
        if (a.size() > 1 && a[0] == '-') {
            exitCode = UsageError(self, "unknown option '" + a + "'");
            return false;
        } else {
            out.positional.push_back(a);
        }
    }
    if (out.positional.size() != positionals) {
        exitCode = UsageError(
            self, positionals == 0 ? "unexpected argument '" + out.positional[0] + "'"
                                   : "expected " + std::to_string(positionals) + " file argument");
        return false;
    }
    return true;
}

std::string CardFailureText(const std::exception& e, bool cancelled) {
    if (dynamic_cast<const glo::Terminate_t*>(&e) != nullptr) {
        return kCancelled;
    }
    if (dynamic_cast<const usb::DataCardMissing_t*>(&e) != nullptr) {
        return kNoCard;
    }
    if (dynamic_cast<const usb::DataCardUnknown_t*>(&e) != nullptr) {
        return kUnknownCard + std::string(e.what());
    }
    if (const auto* device = dynamic_cast<const usb::EzUsbDeviceError_t*>(&e)) {
        if (device->ErrorCode() == win::kErrorOperationAborted && cancelled) {
            return kCancelled;
        }
        return ProgrammerFailureText(e);
    }
    if (dynamic_cast<const usb::CardCorrupted_t*>(&e) != nullptr) {
        return kUnreadable + std::string("\n\n(") + e.what() + ")";
    }
    if (dynamic_cast<const win::Error_t*>(&e) != nullptr) {
        return e.what();
    }
    if (const auto* g = dynamic_cast<const glo::Exception_t*>(&e)) {
        std::string text = "Unexpected failure";
        if (*g->what() != '\0') {
            text += ": " + std::string(g->what());
        }
        return text + " (" + g->SourceFile() + ":" + std::to_string(g->SourceLine()) + ")";
    }
    return std::string("Unexpected failure: ") + e.what();
}

void PrintResult(const Command_t& self, const CardArgs_t& a, const Result_t& r) {
    if (a.json) {
        std::string line = "{\"command\":" + JsonString(self.name) +
                           ",\"programmer\":" + JsonString(a.device) +
                           ",\"result\":" + (r.ok ? "\"ok\"" : "\"failed\"");
        for (const auto& [name, value] : r.fields) {
            line += ",\"" + name + "\":" + value;
        }
        if (!r.message.empty()) {
            line += ",\"message\":" + JsonString(r.message);
        }
        std::printf("%s}\n", line.c_str());
        std::fflush(stdout);
        return;
    }
    if (r.ok) {
        if (!r.message.empty()) {
            std::printf("%s\n", r.message.c_str());
        }
    } else {
        std::fprintf(stderr, "cardwright-cli %s: %s\n", self.name, r.message.c_str());
    }
}

using Body_t = std::function<Result_t(usb::DataCard_t&, RunProgress_t&, ProgressPrinter_t*)>;

// Looks at what the card holds before a destructive command, as the card-making run does:
// pre-programmed map data gets the run's two questions, a demo card is refused unless
// forced. A card whose image cannot be read holds nothing left to protect.
Result_t GuardCard(const CardArgs_t& a, const thr::Event_t& cancel) {
    Result_t r;
    const auto driver = MakeDriver(a.driver);
    const app::CardContent_t content = app::InspectCardContent(*driver, a.device, cancel, true);
    std::FILE* const out = a.json ? stderr : stdout;
    const bool interactive = term::IsTerminal(stdin) && term::IsTerminal(out);
    term::TerminalMessageBoxes_t boxes(a.answer, stdin, out, interactive);
    const auto ask = [&](const char* question) {
        return boxes.ShowMessageBox(question, tui::kMbWarningYesNo, 0) != tui::kIdNo;
    };
    switch (app::GuardDestructive(content, ask, a.force)) {
        case app::GuardOutcome_t::Proceed:
            break;
        case app::GuardOutcome_t::Declined:
            r.ok = false;
            r.declined = true;
            r.message = "The card was not changed.";
            break;
        case app::GuardOutcome_t::Refused:
            r.ok = false;
            r.declined = true;
            r.message = app::kDemoCard;
            break;
    }
    return r;
}

// Opens the card, runs the body with a progress display and Ctrl-C as cancel, and reports.
// The card (and with it the programmer) is closed before anything is printed. A guarded
// command looks at the card's content first (GuardCard).
int RunOnCard(const Command_t& self, const CardArgs_t& a, bool showProgress, const Body_t& body,
              const std::function<void()>& /*unused*/ = {}, bool guarded = false) {
    thr::Event_t cancel(true, false);
    Result_t result;
    {
        const CancelOnSignal_t signals(cancel);
        if (guarded) {
            try {
                result = GuardCard(a, cancel);
            } catch (const std::exception& e) {
                result.ok = false;
                result.message = CardFailureText(e, cancel.Wait(0));
            }
        }
    }
    if (result.ok) {
        const CancelOnSignal_t signals(cancel);
        RunProgress_t progress;
        std::unique_ptr<ProgressPrinter_t> printer;
        try {
            const auto driver = MakeDriver(a.driver);
            if (showProgress) {
                printer = std::make_unique<ProgressPrinter_t>(
                    progress, ProgressPrinter_t::StyleFor(a.json), cancel, driver, a.device);
            }
            auto card = usb::DataCard_t::OpenCard(*driver, cancel, a.device);
            if (printer) {
                printer->SetBlockSize(card->Geometry().BlockSize());
            }
            result = body(*card, progress, printer.get());
        } catch (const std::exception& e) {
            result.ok = false;
            result.message = CardFailureText(e, cancel.Wait(0));
        }
        if (printer) {
            printer->Stop();
        }
        if (!result.ok && CancelOnSignal_t::Interrupted()) {
            result.message = kCancelled;
        }
    }
    PrintResult(self, a, result);
    return result.ok ? kExitOk : result.declined ? kExitDeclined : kExitFailed;
}

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

const Command_t kInfo = {"info", "info -p PROGRAMMER [--json]", "", nullptr};
const Command_t kErase = {"erase", "erase -p PROGRAMMER [--yes|--no] [--force] [--json]", "",
                          nullptr};
const Command_t kWrite = {"write", "write -p PROGRAMMER FILE [--yes|--no] [--force] [--json]", "",
                          nullptr};
const Command_t kVerify = {"verify", "verify -p PROGRAMMER FILE [--json]", "", nullptr};
const Command_t kRead = {"read", "read -p PROGRAMMER OUT [--json]", "", nullptr};
const Command_t kBlank = {"blank", "blank -p PROGRAMMER [--json]", "", nullptr};

// Opens FILE for writing or verifying; null when it cannot.
std::unique_ptr<bin::ifstream> OpenInput(const std::string& path) {
    auto in = std::make_unique<bin::ifstream>(path);
    return in->good() ? std::move(in) : nullptr;
}

int FileCommand(const Command_t& self, const Args_t& args, bool verify) {
    CardArgs_t a;
    int code = 0;
    if (!ParseCardArgs(self, args, 1, a, code, !verify)) {
        return code;
    }
    const std::string path = a.positional[0];
    const app::CardInputUse_t use =
        verify ? app::CardInputUse_t::Verify : app::CardInputUse_t::Write;
    // What can be told without the card first; the table area once its geometry is known.
    if (const std::string why = app::CheckCardInput(path, use, 0, 0); !why.empty()) {
        Result_t r;
        r.ok = false;
        r.message = why;
        PrintResult(self, a, r);
        return kExitFailed;
    }
    return RunOnCard(
        self, a, true,
        [&](usb::DataCard_t& card, RunProgress_t& progress, ProgressPrinter_t*) {
            Result_t r;
            const auto& g = card.Geometry();
            r.message = app::CheckCardInput(path, use, g.TableOffset, g.TableLength);
            auto in = r.message.empty() ? OpenInput(path) : nullptr;
            if (!in) {
                r.ok = false;
                if (r.message.empty()) {
                    r.message = "Unable to open the data file: " + path;
                }
                return r;
            }
            const std::uint64_t size = in->size();
            r.fields.emplace_back("bytes", std::to_string(size));
            if (size > card.Capacity64()) {
                r.ok = false;
                r.message = kNoSpace;
                return r;
            }
            try {
                if (verify) {
                    const bool equal = card.VerifyWithStream(*in, size, progress);
                    r.fields.emplace_back("equal", equal ? "true" : "false");
                    r.ok = equal;
                    r.message = equal ? "The card holds the file: " + std::to_string(size) +
                                            " bytes compared."
                                      : kNotVerified;
                    return r;
                }
                card.EraseCard(progress);
                card.WriteFromStream(*in, size, progress);
            } catch (const glo::Exception_t&) {
                // A file that shrinks under the run fails its stream, and the page codec
                // reports that as a failure of its own.
                if (!in->fail() && !in->bad()) {
                    throw;
                }
                r.ok = false;
                r.message = "The data file changed while it was read: " + path;
                return r;
            }
            r.message = "The file was written to the card.";
            return r;
        },
        {}, !verify);
}

}  // namespace

int RunInfo(const Args_t& args) {
    CardArgs_t a;
    int code = 0;
    if (!ParseCardArgs(kInfo, args, 0, a, code)) {
        return code;
    }
    return RunOnCard(
        kInfo, a, false, [&](usb::DataCard_t& card, RunProgress_t&, ProgressPrinter_t*) {
            Result_t r;
            const auto& id = card.Id();
            const auto& g = card.Geometry();
            const auto& table = card.Table();
            std::string bad = "[";
            std::string badText;
            for (const auto b : card.BadBlocks()) {
                bad += (bad.size() > 1 ? "," : "") + std::to_string(b);
                badText += (badText.empty() ? "" : " ") + std::to_string(b);
            }
            bad += "]";
            const std::string creator =
                table.Creator().IsSet()
                    ? std::to_string(static_cast<unsigned>(table.Creator().Get()))
                    : "";
            const std::string reserve =
                table.ReserveByte().IsSet() ? std::to_string(table.ReserveByte().Get()) : "";
            const std::string extra =
                table.ExtraWord().IsSet() ? std::to_string(table.ExtraWord().Get()) : "";
            const std::vector<std::pair<std::string, std::string>> numbers = {
                {"Maker", std::to_string(id.Maker)},
                {"Device", std::to_string(id.Device)},
                {"ChipCount", std::to_string(id.ChipCount)},
                {"Present", std::to_string(id.Present)},
                {"ChipShift", std::to_string(g.ChipShift)},
                {"BlockShift", std::to_string(g.BlockShift)},
                {"PageShift", std::to_string(g.PageShift)},
                {"SpareSize", std::to_string(g.SpareSize)},
                {"EraseCycles", std::to_string(g.EraseCycles)},
                {"AccessCycles", std::to_string(g.AccessCycles)},
                {"ReadMode", std::to_string(g.ReadMode)},
                {"TableOffset", std::to_string(g.TableOffset)},
                {"TableLength", std::to_string(g.TableLength)},
                {"CardSize", std::to_string(card.CardSize())},
                {"Capacity", std::to_string(card.Capacity64())},
            };
            if (a.json) {
                r.fields = numbers;
                r.fields.emplace_back("BadBlocks", bad);
                r.fields.emplace_back("Creator", creator.empty() ? "null" : creator);
                r.fields.emplace_back("ReserveByte", reserve.empty() ? "null" : reserve);
                r.fields.emplace_back("ExtraWord", extra.empty() ? "null" : extra);
                return r;
            }
            std::string text = "Programmer: " + a.device;
            for (const auto& [name, value] : numbers) {
                const bool hex = name == "Maker" || name == "Device";
                text += "\n" + name + ": " +
                        (hex ? Hex(static_cast<unsigned>(std::stoul(value))) : value);
            }
            text += "\nBadBlocks: " + (badText.empty() ? std::string("none") : badText);
            text += "\nCreator: " + (creator.empty() ? std::string("absent") : creator);
            text += "\nReserveByte: " + (reserve.empty() ? std::string("absent") : reserve);
            text += "\nExtraWord: " + (extra.empty() ? std::string("absent") : extra);
            r.message = text;
            return r;
        });
}

int RunErase(const Args_t& args) {
    CardArgs_t a;
    int code = 0;
    if (!ParseCardArgs(kErase, args, 0, a, code, true)) {
        return code;
    }
    return RunOnCard(
        kErase, a, true,
        [](usb::DataCard_t& card, RunProgress_t& progress, ProgressPrinter_t*) {
            card.EraseCard(progress);
            Result_t r;
            r.message = "The card was erased.";
            return r;
        },
        {}, true);
}

int RunWrite(const Args_t& args) {
    return FileCommand(kWrite, args, false);
}

int RunVerify(const Args_t& args) {
    return FileCommand(kVerify, args, true);
}

int RunRead(const Args_t& args) {
    CardArgs_t a;
    int code = 0;
    if (!ParseCardArgs(kRead, args, 1, a, code)) {
        return code;
    }
    const std::string path = a.positional[0];
    // Written under a new name beside OUT and renamed into place once complete: a failed read
    // leaves no partial output, an existing OUT stays as it was, and a symbolic link at OUT
    // is replaced, never followed.
    return RunOnCard(kRead, a, true,
                     [&](usb::DataCard_t& card, RunProgress_t& progress, ProgressPrinter_t*) {
                         bin::ofstream out(path, bin::ofstream::Mode_t::Atomic);
                         card.ReadAllToStream(out, progress);
                         out.Commit();
                         Result_t r;
                         r.fields.emplace_back("bytes", std::to_string(out.tellp()));
                         r.message = "The card was read into " + path + ".";
                         return r;
                     });
}

int RunBlank(const Args_t& args) {
    CardArgs_t a;
    int code = 0;
    if (!ParseCardArgs(kBlank, args, 0, a, code)) {
        return code;
    }
    return RunOnCard(kBlank, a, true,
                     [](usb::DataCard_t& card, RunProgress_t& progress, ProgressPrinter_t*) {
                         Result_t r;
                         const bool blank = card.IsCardBlank(progress);
                         r.fields.emplace_back("blank", blank ? "true" : "false");
                         r.ok = blank;
                         r.message = blank ? "The card is blank." : "The card is not blank.";
                         return r;
                     });
}

}  // namespace cli
