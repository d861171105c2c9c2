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
#include "Programmer.h"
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
#include "usb/Programmers.h"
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
        for (std::size_t i = 0; i < programmers.size(); ++i) {
            if (programmers[i].DeviceName == deviceName) {
                return PrintableText(texts[i]);
            }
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

// The terminal's message boxes, keeping the last text and whether a question was answered
// No, for the result. A card that cannot be read gets the command that lets the operator
// re-write it: making the card again fails the same way while the unreadable pages are there.
class RecordingBoxes_t : public tui::MessageBoxFrontEndIntf_t {
public:
    // `programmer` is how the erase command names the programmer. A box with only an OK
    // button is one of the run's failures, after which the run ends: the progress display
    // ends first, so that the message follows its last line. A question holds the display
    // while it waits for its answer.
    RecordingBoxes_t(tui::MessageBoxFrontEndIntf_t& inner, std::string programmer,
                     ProgressPrinter_t& printer)
        : inner_(inner), programmer_(std::move(programmer)), printer_(printer) {}

    std::int32_t ShowMessageBox(const std::string& text, std::uint32_t type,
                                std::uint32_t helpId) override {
        const std::uint32_t buttons = type & tui::kMbButtonMask;
        const bool question = buttons == tui::kMbYesNo || buttons == tui::kMbOkCancel;
        if (!question) {
            printer_.Stop();
        }
        lastText = text;
        if (text == app::kUnreadable) {
            lastText += "\nRun `cardwright-cli erase -p " + programmer_ + "`, then make again.";
        }
        std::int32_t answer = 0;
        printer_.Held([&] { answer = inner_.ShowMessageBox(lastText, type, helpId); });
        if (buttons == tui::kMbYesNo && answer == tui::kIdNo) {
            declined = true;
        }
        if (buttons != tui::kMbYesNo && buttons != tui::kMbOkCancel) {
            shownText = lastText;
        }
        return answer;
    }

    std::string lastText;
    std::string shownText;  // the last message shown with only an OK button
    bool declined = false;

private:
    tui::MessageBoxFrontEndIntf_t& inner_;
    std::string programmer_;
    ProgressPrinter_t& printer_;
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
        for (app::JobCard_t& card : record->cards) {
            for (const auto& p : ListedProgrammers(driver)) {
                if (p.DeviceName == card.deviceName) {
                    card.description = p.Description;
                }
            }
        }
        app::AppendRecord(path, *record);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cardwright-cli make: the job record was not written: %s\n", e.what());
        return false;
    }
}

int RunMake(Output_t& out, const MakeOptions_t& a) {
    out.SetProgrammer(a.device);
    const Json_t fields = {{"file", a.dataFile}};
    const bool interactive = term::IsTerminal(stdin) && term::IsTerminal(stderr);
    std::shared_ptr<usb::Driver_t> driver;
    try {
        driver = MakeDriver(a.driver);
    } catch (const std::exception& e) {
        return out.Finish(Outcome_t::Failed, app::ReasonText(e), fields);
    }
    const std::string listText = ListTextFor(*driver, a.device);
    const term::Answer_t answer =
        a.yes ? term::Answer_t::Yes : (a.no ? term::Answer_t::No : term::Answer_t::Ask);

    const auto loop = std::make_shared<term::UiLoop_t>();
    QuietDialog_t dialog;
    ProgressPrinter_t printer(out, ProgressPrinter_t::StyleFor(out), driver, a.device, nullptr);
    term::TerminalMessageBoxes_t boxes(answer, stdin, stderr, interactive);
    // A signal ends a question that waits on the terminal, as the Abort button would.
    boxes.SetCancel(&loop->Interrupt());
    boxes.SetQuiet(out.Quiet());
    // A failure ends the progress display first, so that it follows the last progress line.
    const auto number = usb::ProgrammerNumber(a.device);
    RecordingBoxes_t recorder(
        boxes, number.IsSet() ? std::to_string(number.Get()) : "'" + a.device + "'", printer);

    // The fatal-error path, wherever the run takes it, is noted for the result.
    TakeUnexpected();

    // What the run tells of a failure, for the result's own account of it; shared, as the
    // worker may outlive this function too.
    struct Told_t {
        std::mutex lock;
        app::RunFailure_t failure;
        std::optional<app::JobRecord_t> record;
    };
    const auto told = std::make_shared<Told_t>();

    bool aborted = false;
    {
        app::RunOwner_t owner(loop, dialog, recorder, driver, a.device, listText, a.dataFile);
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
            if (!dialog.Done()) {
                aborted = true;
            }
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
    }
    printer.Stop();

    // What the run did: for the summary, the result and the job record.
    std::optional<app::JobRecord_t> record;
    app::RunFailure_t failure;
    {
        const std::lock_guard<std::mutex> hold(told->lock);
        record = told->record;
        failure = told->failure;
    }
    const bool recorded = a.recordFile.empty() || AppendMakeRecord(a.recordFile, record, *driver);

    if (const auto unexpected = TakeUnexpected()) {
        Json_t withReport = fields;
        const std::string text = UnexpectedText(*unexpected, withReport);
        return out.Finish(Outcome_t::Fatal, text, withReport);
    }
    Json_t facts = fields;
    facts.update(CardFacts(record));
    // A failure the run's message box has shown already is not printed again.
    const auto finish = [&](Outcome_t outcome, const std::string& message, const Json_t& f) {
        if (!recorded && outcome == Outcome_t::Ok) {
            outcome = Outcome_t::Failed;
        }
        const bool shown = !out.Json() && outcome != Outcome_t::Ok && message == recorder.shownText;
        return out.Finish(outcome, shown ? std::string() : message, f);
    };
    if (aborted || boxes.Cancelled()) {
        return finish(Outcome_t::Cancelled, "The run was aborted.", facts);
    }
    if (dialog.Result() == tui::DialogResult_t::Ok) {
        // The summary is for people; JSON has its numbers as fields.
        const std::string summary = record && !record->cards.empty() && !out.Json()
                                        ? "\n" + SummaryText(record->cards.front())
                                        : "";
        return finish(Outcome_t::Ok, app::kCardProgrammed + summary, facts);
    }
    const std::string& message = recorder.lastText;
    if (recorder.declined) {
        return finish(Outcome_t::Declined, kDeclined, facts);
    }
    if (message == app::kDemoCard) {
        return finish(Outcome_t::Declined, message, facts);
    }
    if (message == app::kNotVerified) {
        return finish(Outcome_t::Mismatch, message, facts);
    }
    const std::string text = RunFailureText(failure, facts);
    return finish(Outcome_t::Failed, text.empty() ? message : text, facts);
}

// Runs the card-making run on one programmer as the dialog program does, or, for several
// programmers or a dry run, the batch.
int RunMakeCommand(Output_t& out, MakeOptions_t& a) {
    if (IsStandardStream(a.dataFile)) {
        return out.Finish(
            Outcome_t::Usage,
            NoStandardStream("UPDATEFILE", "the run opens it by name to repackage it"),
            {{"file", a.dataFile}});
    }
    if (IsStandardStream(a.recordFile)) {
        return out.Finish(Outcome_t::Usage,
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
                    "The programmer: a number from 0 to 31 or its device name; several "
                    "separated by commas (0,1,3), or 'all', make a card on each at once")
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
