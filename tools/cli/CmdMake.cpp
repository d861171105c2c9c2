// cardwright-cli make: the card-making run from a terminal. The run's owner serves the
// terminal's questions and error display to the run's workers and the progress printer
// shows the run's progress record; SIGINT, SIGTERM and SIGHUP are the Abort button, and a
// finished run is confirmed as the operator's OK would.

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Batch.h"
#include "Command.h"
#include "CommandLine.h"
#include "ProgrammerOption.h"
#include "ProgressPrinter.h"
#include "StandardStreams.h"
#include "Unexpected.h"
#include "app/JobRecord.h"
#include "app/RunFailure.h"
#include "app/RunOwner.h"
#include "app/RunTexts.h"
#include "err/FatalDialog.h"
#include "glo/Exception.h"
#include "term/Terminal.h"
#include "term/TerminalMessageBoxes.h"
#include "term/UiLoop.h"
#include "thr/Event.h"
#include "tui/MessageBoxIntf.h"
#include "tui/ProgressDlgModel.h"
#include "usb/device/ProgrammerList.h"
#include "win/StringTable.h"
#include "win/SystemInfo.h"
#include "win/Text.h"

namespace cli {

namespace {

// The programmer's entry in the programmer list, or its device name when it cannot be
// listed (the run then says what is wrong with it).
std::string ListTextFor(usb::Driver_t& driver, const std::string& deviceName) {
    try {
        const auto programmers = ListedProgrammers(driver);
        const auto texts = usb::ListTextsOf(programmers);
        if (const auto* p = usb::FindProgrammer(programmers, deviceName)) {
            return PrintableText(texts[static_cast<std::size_t>(p - programmers.data())]);
        }
    } catch (const std::exception&) {
    }
    return deviceName;
}

// The run's progress dialog as the run's owner drives it; the progress printer shows the
// run's record instead, so this one draws nothing.
class QuietDialog_t : public tui::ProgressDlgModel_t {
public:
    QuietDialog_t() : tui::ProgressDlgModel_t(false) {}

    std::function<void()> onPhaseText;
    std::function<void()> onFinish;
    std::function<void(tui::DialogResult_t)> onEnd;

protected:
    void OnChanged(std::uint32_t control) override {
        if (control == tui::kMiddleLine && onPhaseText) {
            onPhaseText();
        }
    }
    void OnFinish() override {
        if (onFinish) {
            onFinish();
        }
    }
    void EndDialog(tui::DialogResult_t result) override {
        tui::ProgressDlgModel_t::EndDialog(result);
        if (onEnd) {
            onEnd(result);
        }
    }
};

// What the run tells the terminal, for the result's own account of it: the facts of its
// failure and its job record. Shared, as the worker may outlive the command's function.
struct Told_t {
    std::mutex lock;
    app::RunFailure_t failure;
    std::optional<app::JobRecord_t> record;

    app::RunFailure_t Failure() {
        const std::lock_guard<std::mutex> hold(lock);
        return failure;
    }
};

// What follows the message of a card that cannot be read, naming the programmer as the
// erase command takes it; empty for any other failure.
std::string RewriteHint(const std::string& device, const app::RunFailure_t& failure) {
    if (!failure.unreadable) {
        return {};
    }
    const auto number = usb::ProgrammerNumber(device);
    const std::string programmer =
        number.IsSet() ? std::to_string(number.Get()) : "'" + device + "'";
    return "\nRun `cardwright-cli erase -p " + programmer + "`, then make again.";
}

// The terminal's message boxes for the run. A card that cannot be read gets the command that
// lets the operator re-write it: making the card again fails the same way while the
// unreadable pages are there.
class RunBoxes_t : public tui::MessageBoxFrontEndIntf_t {
public:
    // `device` is the programmer's device name. A box with only an OK
    // button is one of the run's failures, after which the run ends: the progress display
    // ends first, so that the message follows its last line. A question holds the display
    // while it waits for its answer.
    RunBoxes_t(tui::MessageBoxFrontEndIntf_t& inner, std::string device, ProgressPrinter_t& printer,
               std::shared_ptr<Told_t> told)
        : inner_(inner), device_(std::move(device)), printer_(printer), told_(std::move(told)) {}

    std::int32_t ShowMessageBox(const std::string& text, std::uint32_t type,
                                std::uint32_t helpId) override {
        const std::uint32_t buttons = type & tui::kMbButtonMask;
        const bool question = buttons == tui::kMbYesNo || buttons == tui::kMbOkCancel;
        if (!question) {
            printer_.Stop();
        }
        // The run tells the facts of a failure before it shows the failure.
        const std::string shown = question ? text : text + RewriteHint(device_, told_->Failure());
        std::int32_t answer = 0;
        printer_.Held([&] { answer = inner_.ShowMessageBox(shown, type, helpId); });
        return answer;
    }

private:
    tui::MessageBoxFrontEndIntf_t& inner_;
    std::string device_;
    ProgressPrinter_t& printer_;
    std::shared_ptr<Told_t> told_;
};

struct MakeOptions_t {
    std::string driver;       // the backend's name; empty: the configured one
    std::string programmers;  // as given: "all", or device names separated by commas
    std::string device;       // the one programmer of a single run
    std::string dataFile;
    bool yes = false;
    bool no = false;
    bool dryRun = false;
    std::string recordFile;
};

constexpr char kDeclined[] = "Nothing was erased: a question was answered No.";

// What the card's run moved, for the result: null where the run told nothing.
Json_t CardFacts(const std::optional<app::JobRecord_t>& record) {
    if (!record || record->cards.empty()) {
        return {{"bytesWritten", nullptr},
                {"bytesVerified", nullptr},
                {"seconds", nullptr},
                {"bytesPerSecond", nullptr}};
    }
    const app::JobCard_t& card = record->cards.front();
    return {{"bytesWritten", card.bytesWritten},
            {"bytesVerified", card.bytesVerified},
            {"seconds", card.seconds},
            {"bytesPerSecond", card.BytesPerSecond()}};
}

// What the card's run moved, and how fast, in lines short enough for a narrow terminal:
// "Written and verified: 266187 bytes", then "Time: 1.3 s, 0.41 MB/s".
std::string SummaryText(const app::JobCard_t& card) {
    char text[160];
    const auto written = static_cast<unsigned long long>(card.bytesWritten);
    const auto verified = static_cast<unsigned long long>(card.bytesVerified);
    const int n =
        written == verified
            ? std::snprintf(text, sizeof text, "Written and verified: %llu bytes", written)
            : std::snprintf(text, sizeof text, "Written: %llu bytes; verified: %llu bytes", written,
                            verified);
    std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "\nTime: %.1f s, %.2f MB/s",
                  card.seconds, card.BytesPerSecond() / 1e6);
    return text;
}

// Appends the run's record to `path` as this program's; false (and a message) when it could
// not be written.
bool AppendMakeRecord(const std::string& path, std::optional<app::JobRecord_t>& record,
                      usb::Driver_t& driver) {
    try {
        if (!record) {
            throw std::runtime_error("the run ended without telling what it did");
        }
        record->tool = "cardwright-cli";
        record->toolVersion = tool::kVersion;
        record->host = win::HostName();
        const auto listed = ListedProgrammers(driver);
        for (app::JobCard_t& card : record->cards) {
            if (const auto* p = usb::FindProgrammer(listed, card.deviceName)) {
                card.description = p->Description;
                card.port = p->Port;
            }
        }
        app::AppendRecord(path, *record);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cardwright-cli make: the job record was not written: %s\n", e.what());
        return false;
    }
}

// The terminal's side of one run: the owner serves the run's calls on this thread until the
// run's dialog ends. True when the operator aborted the run.
bool ServeRun(Output_t& out, const MakeOptions_t& a, const std::shared_ptr<usb::Driver_t>& driver,
              term::TerminalMessageBoxes_t& boxes, ProgressPrinter_t& printer,
              const std::shared_ptr<Told_t>& told, QuietDialog_t& dialog) {
    const auto loop = std::make_shared<term::UiLoop_t>();
    // A signal ends a question that waits on the terminal, as the Abort button would.
    boxes.SetCancel(&loop->Interrupt());
    boxes.SetQuiet(out.Quiet());
    RunBoxes_t runBoxes(boxes, a.device, printer, told);
    bool aborted = false;
    app::RunOwner_t owner(loop, dialog, runBoxes, driver, a.device, ListTextFor(*driver, a.device),
                          a.dataFile);
    owner.MakeProgressWith(printer.RecordMaker());
    owner.ReportFailuresTo([told](const app::RunFailure_t& failure) {
        const std::lock_guard<std::mutex> hold(told->lock);
        told->failure = failure;
    });
    owner.TellRecordTo([told](const app::JobRecord_t& record) {
        const std::lock_guard<std::mutex> hold(told->lock);
        told->record = record;
    });
    dialog.onPhaseText = [&] { printer.Poke(); };
    dialog.onFinish = [&] {
        aborted = aborted || !dialog.Done();
        owner.Stop();
    };
    dialog.onEnd = [&](tui::DialogResult_t) { loop->Quit(); };
    loop->SetInterruptHandler([&] { dialog.RequestCancel(); });
    // Nobody presses OK here: a finished run is confirmed at once, and a run that ended
    // without closing its dialog closes it.
    owner.SetOnWorkerEnded([&] {
        if (dialog.Result() != tui::DialogResult_t::None) {
            return;
        }
        if (dialog.Done()) {
            dialog.RequestOk();
        } else {
            dialog.Close();
        }
    });
    dialog.SetItemText(tui::kMiddleLine, win::LoadText(win::kTextInitializing, GLO_HERE));
    owner.Start();
    // A call that failed on this thread goes to the fatal-error path; the run goes on.
    for (bool running = true; running;) {
        try {
            loop->Run();
            running = false;
        } catch (const glo::Exception_t& e) {
            const err::FatalDialog_t report(e);
        } catch (const std::exception& e) {
            const err::FatalDialog_t report(GLO_HERE, e);
        }
    }
    // Calls still queued complete as undelivered before the owner stops serving.
    loop->Close();
    return aborted;
}

// How the run ended, as its record says, for the command's result. A message the run's box
// has shown already is not printed again.
int FinishMake(Output_t& out, const std::optional<app::JobRecord_t>& record,
               const app::RunFailure_t& failure, const std::string& hint, Json_t facts,
               bool recorded) {
    const auto finish = [&](Result_t outcome, const std::string& message, bool shownByRun) {
        if (!recorded && outcome == Result_t::Ok) {
            outcome = Result_t::Failed;
        }
        const bool shown = !out.Json() && outcome != Result_t::Ok && shownByRun;
        return out.Finish(outcome, shown ? std::string() : message, facts);
    };
    const app::JobCard_t* card =
        record && !record->cards.empty() ? &record->cards.front() : nullptr;
    const Result_t result = card != nullptr ? card->result : Result_t::Failed;
    if (result == Result_t::Ok) {
        // The summary is for people; JSON has its numbers as fields.
        const std::string summary = out.Json() ? "" : "\n" + SummaryText(*card);
        return finish(Result_t::Ok, app::kCardProgrammed + summary, false);
    }
    if (result == Result_t::Declined) {
        return finish(Result_t::Declined, kDeclined, false);
    }
    if (result == Result_t::Refused || result == Result_t::Mismatch) {
        return finish(result, card->message, true);
    }
    const std::string text = RunFailureText(failure, facts);
    const std::string message = card != nullptr ? card->message + hint : std::string();
    return finish(Result_t::Failed, text.empty() ? message : text, text.empty());
}

int RunMake(Output_t& out, const MakeOptions_t& a) {
    out.SetProgrammer(a.device);
    const Json_t fields = {{"file", a.dataFile}};
    std::shared_ptr<usb::Driver_t> driver;
    try {
        driver = MakeDriver(a.driver);
    } catch (const std::exception& e) {
        return out.Finish(Result_t::Failed, app::ReasonText(e), fields);
    }
    const term::Answer_t answer =
        a.yes ? term::Answer_t::Yes : (a.no ? term::Answer_t::No : term::Answer_t::Ask);
    QuietDialog_t dialog;
    ProgressPrinter_t printer(out, ProgressPrinter_t::StyleFor(out), driver, a.device, nullptr);
    term::TerminalMessageBoxes_t boxes(answer, stdin, stderr,
                                       term::IsTerminal(stdin) && term::IsTerminal(stderr));
    // The fatal-error path, wherever the run takes it, is noted for the result.
    TakeUnexpected();
    const auto told = std::make_shared<Told_t>();
    const bool aborted = ServeRun(out, a, driver, boxes, printer, told, dialog);
    printer.Stop();

    // What the run did: for the summary, the result and the job record.
    std::optional<app::JobRecord_t> record;
    {
        const std::lock_guard<std::mutex> hold(told->lock);
        record = told->record;
    }
    const app::RunFailure_t failure = told->Failure();
    const bool recorded = a.recordFile.empty() || AppendMakeRecord(a.recordFile, record, *driver);
    if (const auto unexpected = TakeUnexpected()) {
        Json_t withReport = fields;
        const std::string text = UnexpectedText(*unexpected, withReport);
        return out.Finish(Result_t::Fatal, text, withReport);
    }
    Json_t facts = fields;
    facts.update(CardFacts(record));
    if (aborted || boxes.Cancelled()) {
        return out.Finish(Result_t::Cancelled, "The run was aborted.", facts);
    }
    return FinishMake(out, record, failure, RewriteHint(a.device, failure), facts, recorded);
}

// Runs the card-making run on one programmer as the dialog program does, or, for several
// programmers or a dry run, the batch.
int RunMakeCommand(Output_t& out, MakeOptions_t& a) {
    if (IsStandardStream(a.dataFile)) {
        return out.Finish(
            Result_t::Usage,
            NoStandardStream("UPDATEFILE", "the run opens it by name to repackage it"),
            {{"file", a.dataFile}});
    }
    if (IsStandardStream(a.recordFile)) {
        return out.Finish(Result_t::Usage,
                          NoStandardStream("the --record FILE",
                                           "records are appended to a file that is kept", true),
                          {{"file", a.dataFile}});
    }
    std::string why;
    const auto devices = a.programmers == "all" ? std::vector<std::string>()
                                                : ProgrammersFromArg(a.programmers, why);
    if (devices.size() == 1 && !a.dryRun) {
        a.device = devices.front();
        return RunMake(out, a);
    }
    BatchOptions_t batch;
    batch.driver = a.driver;
    batch.devices = devices;
    batch.dataFile = a.dataFile;
    batch.answer = a.yes ? term::Answer_t::Yes : (a.no ? term::Answer_t::No : term::Answer_t::Ask);
    batch.dryRun = a.dryRun;
    batch.recordFile = a.recordFile;
    return RunBatch(out, batch);
}

}  // namespace

Command_t AddMake(CLI::App& parent) {
    auto options = std::make_shared<MakeOptions_t>();
    CLI::App* app = parent.add_subcommand(
        "make",
        "Make an updater card from an update data file, on one programmer or on several at once.");
    const CLI::Validator programmers(
        [](std::string& text) {
            std::string why;
            if (text == "all" || !ProgrammersFromArg(text, why).empty()) {
                return std::string();
            }
            return why;
        },
        "PROGRAMMERS", "programmers");
    app->add_option("-p,--programmer", options->programmers,
                    "The programmer: a number from 0 to 31, its USB port path (usb:1-4.2, as "
                    "list shows it) or its device name; several separated by commas (0,1,3), "
                    "or 'all', make a card on each at once")
        ->option_text("PROGRAMMER[,...]|all")
        ->check(programmers)
        ->required();
    AddDriverOption(*app, options->driver);
    app->add_option("UPDATEFILE", options->dataFile, "The update data file")->required();
    CLI::Option* yes = app->add_flag("-y,--yes", options->yes, "Answer Yes to the run's questions");
    CLI::Option* no = app->add_flag("-n,--no", options->no, "Answer No to the run's questions");
    yes->excludes(no);
    app->add_flag("--dry-run", options->dryRun,
                  "Look at every card and say what a real run would do; change nothing");
    app->add_option("--record", options->recordFile,
                    "Append the job record of the run (JSON Lines, see cardwright-cli(1)) to FILE")
        ->option_text("FILE");
    app->footer(
        "One card ends with the bytes written and verified, the time and the speed. With several "
        "programmers or --dry-run, each programmer makes its card on a worker of its own and a "
        "table follows. The exit code is 0 when every card was made, else the first of 3, 130, "
        "1, 4, 5 that a card ended with.");
    return {app, [options](Output_t& out) { return RunMakeCommand(out, *options); }};
}

}  // namespace cli
