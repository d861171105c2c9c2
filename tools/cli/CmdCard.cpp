// cardwright-cli card commands: info, erase, write FILE, verify FILE, read OUT and blank,
// each on the card in one programmer (-p PROGRAMMER), with a progress display and --json.

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Cancel.h"
#include "Command.h"
#include "CommandLine.h"
#include "OutputFile.h"
#include "ProgrammerOption.h"
#include "ProgressPrinter.h"
#include "StandardStreams.h"
#include "Unexpected.h"
#include "app/CardGuard.h"
#include "app/CardInput.h"
#include "app/CardJson.h"
#include "app/RunFailure.h"
#include "app/RunTexts.h"
#include "bin/ifstream.h"
#include "bin/ofstream.h"
#include "glo/Exception.h"
#include "term/Terminal.h"
#include "term/TerminalMessageBoxes.h"
#include "thr/Event.h"
#include "tui/MessageBoxIntf.h"
#include "usb/Exception.h"
#include "usb/card/BadBlockTable.h"
#include "usb/card/BbtDamaged.h"
#include "usb/card/DataCard.h"
#include "usb/device/DataCardDevice.h"
#include "usb/device/EzUsbDeviceError.h"
#include "win/Error.h"
#include "win/File.h"

namespace cli {

namespace {

// What a command produced: how it ended, its message and its own result fields.
struct CardResult_t {
    Result_t outcome = Result_t::Ok;
    std::string message;
    Json_t fields = Json_t::object();
};

// The result for the failure being handled (`e`, in a catch block) while the card was open:
// classified as the card-making run classifies it (app/RunFailure.h), with the terminal's
// own account where it says more: the reason a card cannot be read, a system failure in the
// system's terms, and an unexpected failure added to the error report. The result keeps
// the command's own `fields`.
CardResult_t FailureResult(const std::exception& e, bool cancelled, const Json_t& fields) {
    const app::ClassifiedFailure_t failure =
        app::ClassifyFailure(std::current_exception(), cancelled);
    CardResult_t r{failure.result, failure.message, fields};
    if (failure.result == Result_t::Fatal) {
        r.message = UnexpectedText(ReportUnexpected(e), r.fields);
    } else if (failure.facts.unreadable) {
        r.message += "\n\n(" + app::ReasonText(e) + ")";
    } else if (const auto* system = dynamic_cast<const win::Error_t*>(&e)) {
        r.message = SystemFailure(*system, r.fields);
    }
    return r;
}

// How a command that destroys the card's content treats what the card holds: the answer
// to the questions about pre-programmed map data, and whether a demo card may be erased.
struct Guard_t {
    term::Answer_t answer = term::Answer_t::Ask;
    bool force = false;
    bool quiet = false;  // questions answered by an option are not shown
};

// The Yes/No questions of a command that destroys the card's content, on standard error
// beside the progress display, answered by --yes or --no when one was given. A signal ends a
// question that waits on the terminal: the command is cancelled.
class Questions_t {
public:
    Questions_t(const Guard_t& guard, const thr::Event_t& cancel)
        : boxes_(guard.answer, stdin, stderr, term::IsTerminal(stdin) && term::IsTerminal(stderr)) {
        boxes_.SetCancel(&cancel);
        boxes_.SetQuiet(guard.quiet);
    }
    bool Yes(const char* question) {
        return boxes_.ShowMessageBox(question, tui::kMbWarningYesNo, 0) != tui::kIdNo;
    }
    // How a command ends when a question was answered No or ended by a signal.
    void NotAnswered(CardResult_t& r) const {
        r.outcome = boxes_.Cancelled() ? Result_t::Cancelled : Result_t::Declined;
        r.message = boxes_.Cancelled() ? app::kJobCancelled : "The card was not changed.";
    }

private:
    term::TerminalMessageBoxes_t boxes_;
};

// Looks at what the card holds before a destructive command, as the card-making run does:
// pre-programmed map data gets the run's two questions, a demo card is refused unless
// forced. A card whose image cannot be read holds nothing left to protect.
CardResult_t GuardCard(const std::string& driverName, const std::string& device,
                       const Guard_t& guard, const thr::Event_t& cancel) {
    CardResult_t r;
    const auto driver = MakeDriver(driverName);
    const app::CardContent_t content = app::InspectCardContent(*driver, device, cancel, true);
    Questions_t questions(guard, cancel);
    const auto ask = [&](const char* question) { return questions.Yes(question); };
    switch (app::GuardDestructive(content, ask, guard.force)) {
        case app::GuardOutcome_t::Proceed:
            break;
        case app::GuardOutcome_t::Declined:
            questions.NotAnswered(r);
            break;
        case app::GuardOutcome_t::Refused:
            r.outcome = Result_t::Declined;
            r.message = app::kDemoCard;
            break;
    }
    return r;
}

// A body gets the command's cancel event too, for questions that a signal must end.
using Body_t = std::function<CardResult_t(usb::DataCard_t&, RunProgress_t&, const thr::Event_t&)>;

// Opens the card, runs the body with a progress display and SIGINT, SIGTERM and SIGHUP as
// cancel, and reports. The card (and with it the programmer) is closed and the progress
// display finished before the result is printed. A guarded command (`guard` set) looks at
// the card's content first and leaves the card alone unless GuardCard lets it proceed. A
// failure the body does not report itself keeps `fields`, the command's own fields.
int RunOnCard(Output_t& out, const std::string& driverName, const std::string& device,
              bool showProgress, const Body_t& body, const Guard_t* guard = nullptr,
              const Json_t& fields = Json_t::object(), bool changesCard = false) {
    out.SetProgrammer(device);
    thr::Event_t cancel(true, false);
    CardResult_t result;
    const CancelOnSignal_t signals(cancel);
    if (guard != nullptr) {
        try {
            result = GuardCard(driverName, device, *guard, cancel);
        } catch (const std::exception& e) {
            result = FailureResult(e, cancel.Wait(0), fields);
        }
    }
    if (result.outcome == Result_t::Ok) {
        std::unique_ptr<ProgressPrinter_t> printer;
        std::shared_ptr<RunProgress_t> progress = std::make_shared<RunProgress_t>();
        try {
            const auto driver = MakeDriver(driverName);
            if (showProgress) {
                printer = std::make_unique<ProgressPrinter_t>(out, ProgressPrinter_t::StyleFor(out),
                                                              driver, device, &cancel);
                progress = printer->NewRecord();
            }
            // Only a command that changes the card may write to it, the bad block table
            // included: looking leaves every byte as it was.
            auto card = usb::DataCard_t::OpenCard(*driver, cancel, device, {}, !changesCard);
            if (printer) {
                printer->SetBlockSize(card->Geometry().BlockSize());
            }
            result = body(*card, *progress, cancel);
        } catch (const std::exception& e) {
            result = FailureResult(e, cancel.Wait(0), fields);
        }
        if (printer) {
            printer->Stop();
        }
    }
    if (result.fields.empty()) {
        result.fields = fields;
    }
    if (result.outcome != Result_t::Ok && result.outcome != Result_t::Declined &&
        CancelOnSignal_t::Interrupted()) {
        result.outcome = Result_t::Cancelled;
        result.message = app::kJobCancelled;
    }
    return out.Finish(result.outcome, result.message, result.fields);
}

// The card's bad blocks as text, "3 7 100" (empty when there are none).
std::string BadBlockList(const usb::DataCard_t& card) {
    std::string list;
    for (const auto b : card.BadBlocks()) {
        if (!list.empty()) {
            list += ' ';
        }
        list += std::to_string(b);
    }
    return list;
}

const char* TableSourceName(usb::BadBlockTable_t::Source_t source) {
    using Source_t = usb::BadBlockTable_t::Source_t;
    switch (source) {
        case Source_t::BlockZero:
            return "block0";
        case Source_t::Copy:
            return "copy";
        case Source_t::None:
            return "none";
        case Source_t::Repaired:
            return "repaired";
        case Source_t::Salvaged:
            return "salvaged";
        case Source_t::Damaged:
            return "damaged";
    }
    return "damaged";
}

// What the table's source means for the person reading `info`.
std::string TableSourceNote(usb::BadBlockTable_t::Source_t source) {
    using Source_t = usb::BadBlockTable_t::Source_t;
    switch (source) {
        case Source_t::Salvaged:
            return " (block 0's table pages fail their check; the list shown is what they "
                   "still read and is unconfirmed: the card cannot be erased or written until "
                   "its table is rebuilt with rebuild-table)";
        case Source_t::Damaged:
            return " (block 0 holds a table that cannot be read and no copy exists: the card "
                   "cannot be erased or written until its table is rebuilt with rebuild-table)";
        default:
            return "";
    }
}

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Opens FILE for writing or verifying; null when it cannot be opened.
std::unique_ptr<bin::ifstream> OpenInput(const std::string& path) {
    auto in = std::make_unique<bin::ifstream>(path);
    return in->good() ? std::move(in) : nullptr;
}

// Why the system will not open FILE for reading, in its own terms (missing, a folder, no
// permission), with the facts added to `fields`; empty when it opens, or when what is wrong
// is no system error (a FIFO or a device, which the input checks name themselves).
std::string InputProblem(const std::string& path, Json_t& fields) {
    try {
        win::File_t file(path, win::kGenericRead, win::kOpenExisting);
    } catch (const win::FileError_t& e) {
        if (e.SystemErrno() != 0) {
            return SystemFailure(e, fields, path, win::FileRole_t::Input);
        }
    }
    return {};
}

struct CardOptions_t {
    std::string driver;  // the backend's name; empty: the configured one
    std::string device;
    std::string file;
    bool yes = false;
    bool no = false;
    bool force = false;

    Guard_t Guard(const Output_t& out) const {
        Guard_t g;
        g.answer = yes ? term::Answer_t::Yes : (no ? term::Answer_t::No : term::Answer_t::Ask);
        g.force = force;
        g.quiet = out.Quiet();
        return g;
    }
};

// Declares a card command: -p PROGRAMMER, FILE (named `fileName`) when the command takes
// one, and --yes, --no and --force when it destroys the card's content.
Command_t AddCardCommand(CLI::App& parent, const char* name, const char* summary,
                         const char* fileName, const char* fileHelp,
                         std::function<int(Output_t&, const CardOptions_t&)> run,
                         bool destructive = false) {
    auto options = std::make_shared<CardOptions_t>();
    CLI::App* app = parent.add_subcommand(name, summary);
    AddProgrammerOption(*app, options->device)->required();
    AddDriverOption(*app, options->driver);
    if (fileName != nullptr) {
        app->add_option(fileName, options->file, fileHelp)->required();
    }
    if (destructive) {
        CLI::Option* yes = app->add_flag(
            "-y,--yes", options->yes, "Answer Yes to the questions about pre-programmed map data");
        CLI::Option* no = app->add_flag("-n,--no", options->no,
                                        "Answer No to the questions about pre-programmed map data");
        yes->excludes(no);
        app->add_flag("--force", options->force, "Erase a demo card too");
    }
    return {app, [options, run](Output_t& out) { return run(out, *options); }};
}

// Writes the file to the opened card, or verifies the card against it.
CardResult_t WriteOrVerifyFile(usb::DataCard_t& card, RunProgress_t& progress,
                               const std::string& path, app::CardInputUse_t use, bool verify,
                               const Json_t& fields) {
    CardResult_t r;
    r.fields = fields;
    const auto& g = card.Geometry();
    r.message = app::CheckCardInput(path, use, g.TableOffset, g.TableLength);
    auto in = r.message.empty() ? OpenInput(path) : nullptr;
    if (!in) {
        r.outcome = Result_t::Failed;
        if (r.message.empty()) {
            r.message = app::kCannotOpen + path;
        }
        return r;
    }
    const std::uint64_t size = in->size();
    r.fields["bytes"] = size;
    if (size > card.Capacity64()) {
        r.outcome = Result_t::Failed;
        r.message = NoSpace(size, card.Capacity64(), r.fields);
        return r;
    }
    try {
        if (verify) {
            const bool equal = card.VerifyWithStream(*in, size, progress);
            r.fields["equal"] = equal;
            r.outcome = equal ? Result_t::Ok : Result_t::Mismatch;
            r.message =
                equal ? "The card holds the file: " + std::to_string(size) + " bytes compared."
                      : app::kNotVerified;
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
        r.outcome = Result_t::Failed;
        r.message = "The data file changed while it was read: " + path;
        return r;
    }
    r.message = "The file was written to the card.";
    return r;
}

int FileCommand(Output_t& out, const CardOptions_t& a, bool verify) {
    const std::string path = a.file;
    out.SetProgrammer(a.device);
    Json_t fields = {{"file", path}, {"bytes", nullptr}};
    const app::CardInputUse_t use =
        verify ? app::CardInputUse_t::Verify : app::CardInputUse_t::Write;
    if (IsStandardStream(path)) {
        return out.Finish(
            Result_t::Usage,
            NoStandardStream("FILE", "it is checked and measured before the card is touched"),
            fields);
    }
    // What can be told without the card first; the table area once its geometry is known.
    if (const std::string why = InputProblem(path, fields); !why.empty()) {
        return out.Finish(Result_t::Failed, why, fields);
    }
    if (const std::string why = app::CheckCardInput(path, use, 0, 0); !why.empty()) {
        return out.Finish(Result_t::Failed, why, fields);
    }
    const Guard_t guard = a.Guard(out);
    return RunOnCard(
        out, a.driver, a.device, true,
        [&](usb::DataCard_t& card, RunProgress_t& progress, const thr::Event_t&) {
            return WriteOrVerifyFile(card, progress, path, use, verify, fields);
        },
        verify ? nullptr : &guard, fields, !verify);
}

int RunInfo(Output_t& out, const CardOptions_t& a) {
    return RunOnCard(
        out, a.driver, a.device, false,
        [&](usb::DataCard_t& card, RunProgress_t&, const thr::Event_t&) {
            CardResult_t r;
            const auto& id = card.Id();
            const auto& g = card.Geometry();
            const auto& table = card.Table();
            const std::string badText = BadBlockList(card);
            const Json_t creator = table.Creator().IsSet()
                                       ? Json_t(static_cast<unsigned>(table.Creator().Get()))
                                       : Json_t();
            const Json_t reserve =
                table.ReserveByte().IsSet() ? Json_t(table.ReserveByte().Get()) : Json_t();
            const Json_t extra =
                table.ExtraWord().IsSet() ? Json_t(table.ExtraWord().Get()) : Json_t();
            r.fields = IdFields(app::CardJson(id, g, card.Capacity64(), card.BadBlocks()));
            r.fields.update(Json_t{{"cardSize", card.CardSize()},
                                   {"capacity", card.Capacity64()},
                                   {"badBlocks", card.BadBlocks()},
                                   {"badBlockTable", TableSourceName(table.Source())},
                                   {"creator", creator},
                                   {"reserveByte", reserve},
                                   {"extraWord", extra}});
            if (out.Json()) {
                return r;
            }
            std::string text = "Programmer: " + a.device;
            for (const auto& [name, value] : r.fields.items()) {
                if (name == "card") {
                    continue;
                }
                if (name == "badBlocks") {
                    text += "\nbadBlocks: " + (badText.empty() ? std::string("none") : badText);
                } else if (name == "badBlockTable") {
                    text += "\nbadBlockTable: " + value.get<std::string>() +
                            TableSourceNote(table.Source());
                } else if (value.is_null()) {
                    text += "\n" + name + ": absent";
                } else if (name == "maker" || name == "device") {
                    text += "\n" + name + ": " + Hex(value.get<unsigned>());
                } else {
                    text += "\n" + name + ": " + JsonText(value);
                }
            }
            r.message = text;
            return r;
        });
}

int RunErase(Output_t& out, const CardOptions_t& a) {
    const Guard_t guard = a.Guard(out);
    return RunOnCard(
        out, a.driver, a.device, true,
        [](usb::DataCard_t& card, RunProgress_t& progress, const thr::Event_t&) {
            card.EraseCard(progress);
            CardResult_t r;
            r.message = "The card was erased.";
            return r;
        },
        &guard, Json_t::object(), true);
}

// Written under a new name beside OUT and renamed into place once complete: a failed read
// leaves no partial output, an existing OUT stays as it was, and a symbolic link at OUT is
// replaced, never followed. A device, FIFO or socket at OUT is refused before the card is
// opened. OUT "-" is standard output.
int RunRead(Output_t& out, const CardOptions_t& a) {
    const std::string path = a.file;
    const Json_t fields = {{"file", path}, {"bytes", nullptr}};
    const bool toStandardOutput = IsStandardStream(path);
    if (toStandardOutput && out.Json()) {
        return out.Finish(Result_t::Usage, StandardOutputTakenByJson("OUT"), fields);
    }
    if (const std::string why = tool::SpecialOutputText(path); !why.empty()) {
        out.SetProgrammer(a.device);
        return out.Finish(Result_t::Failed, why, fields);
    }
    const int code = RunOnCard(
        out, a.driver, a.device, true,
        [&](usb::DataCard_t& card, RunProgress_t& progress, const thr::Event_t&) {
            CardResult_t r;
            r.fields = fields;
            const auto file =
                toStandardOutput
                    ? std::make_unique<bin::ofstream>(bin::ofstream::StandardOutput_t{})
                    : std::make_unique<bin::ofstream>(path, bin::ofstream::Mode_t::Atomic);
            card.ReadAllToStream(*file, progress);
            file->Commit();
            r.fields["bytes"] = file->tellp();
            // Standard output holds the card's bytes and nothing else.
            r.message = toStandardOutput ? "" : "The card was read into " + path + ".";
            return r;
        },
        nullptr, fields);
    if (toStandardOutput && code == tool::kExitOk && !out.Quiet()) {
        std::fprintf(stderr, "The card was read to standard output.\n");
    }
    return code;
}

int RunBlank(Output_t& out, const CardOptions_t& a) {
    return RunOnCard(out, a.driver, a.device, true,
                     [](usb::DataCard_t& card, RunProgress_t& progress, const thr::Event_t&) {
                         CardResult_t r;
                         const bool blank = card.IsCardBlank(progress);
                         r.fields = {{"blank", blank}};
                         r.outcome = blank ? Result_t::Ok : Result_t::Mismatch;
                         r.message = blank ? "The card is blank." : "The card is not blank.";
                         return r;
                     });
}

constexpr char kAskRebuild[] =
    "Rebuilding the bad block table tests every block of the card by erasing it and writing "
    "a pattern into it: everything on the card is lost.\nRebuild the table?";
constexpr char kAskReallyRebuild[] =
    "Are you sure? The card's content cannot be brought back.\nRebuild the table?";

// Finds a card's bad blocks again by testing every block, for a card whose table is damaged
// or lost. A card with a sound table keeps it unless forced; the map-data questions and the
// demo refusal of the other destructive commands apply too.
int RunRebuildTable(Output_t& out, const CardOptions_t& a) {
    const Guard_t guard = a.Guard(out);
    return RunOnCard(
        out, a.driver, a.device, true,
        [&](usb::DataCard_t& card, RunProgress_t& progress, const thr::Event_t& cancel) {
            using Source_t = usb::BadBlockTable_t::Source_t;
            CardResult_t r;
            const Source_t source = card.Table().Source();
            r.fields = {{"badBlockTable", TableSourceName(source)}};
            if ((source == Source_t::BlockZero || source == Source_t::Copy) && !guard.force) {
                r.outcome = Result_t::Declined;
                r.message =
                    "The card's bad block table is sound; the card was not changed. Use "
                    "--force to test every block and replace the table anyway.";
                return r;
            }
            Questions_t questions(guard, cancel);
            if (!questions.Yes(kAskRebuild) || !questions.Yes(kAskReallyRebuild)) {
                questions.NotAnswered(r);
                return r;
            }
            card.RebuildTable(progress);
            const std::string list = BadBlockList(card);
            r.fields = {{"badBlockTable", TableSourceName(card.Table().Source())},
                        {"testedBlocks", card.TotalBlocks()},
                        {"badBlocks", card.BadBlocks()}};
            r.message =
                "The bad block table was rebuilt: " + std::to_string(card.BadBlocks().size()) +
                " of " + std::to_string(card.TotalBlocks()) + " blocks failed their test" +
                (list.empty() ? std::string(".") : " (" + list + ").") + " The card is erased.";
            return r;
        },
        &guard);
}

}  // namespace

Command_t AddRebuildTable(CLI::App& parent) {
    return AddCardCommand(parent, "rebuild-table",
                          "Find the card's bad blocks by testing every block and write a new "
                          "bad block table (erases the card).",
                          nullptr, nullptr, RunRebuildTable, true);
}

Command_t AddInfo(CLI::App& parent) {
    return AddCardCommand(parent, "info",
                          "Show the card: identity, sizes, capacity and bad block table.", nullptr,
                          nullptr, RunInfo);
}

Command_t AddErase(CLI::App& parent) {
    return AddCardCommand(parent, "erase", "Erase every good block of the card.", nullptr, nullptr,
                          RunErase, true);
}

Command_t AddWrite(CLI::App& parent) {
    return AddCardCommand(
        parent, "write", "Erase the card and write FILE to it.", "FILE", "The file to write",
        [](Output_t& out, const CardOptions_t& a) { return FileCommand(out, a, false); }, true);
}

Command_t AddVerify(CLI::App& parent) {
    return AddCardCommand(
        parent, "verify", "Compare the card with FILE (exit 0 when equal, 4 when not).", "FILE",
        "The file to compare with",
        [](Output_t& out, const CardOptions_t& a) { return FileCommand(out, a, true); });
}

Command_t AddRead(CLI::App& parent) {
    return AddCardCommand(parent, "read", "Read the whole card into OUT.", "OUT",
                          "The file to write the card's content to ('-': standard output)",
                          RunRead);
}

Command_t AddBlank(CLI::App& parent) {
    return AddCardCommand(parent, "blank",
                          "Tell whether the card is blank (exit 0 when blank, 4 when not).",
                          nullptr, nullptr, RunBlank);
}

}  // namespace cli
