// cardwright-cli make: the card-making run from a terminal. The run's owner serves the
// terminal's progress display, questions and error display to the run's workers; Ctrl-C is
// the Abort button, and a finished run is confirmed as the operator's OK would.

#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Command.h"
#include "Programmer.h"
#include "ProgressPrinter.h"
#include "app/RunOwner.h"
#include "app/RunTexts.h"
#include "err/FatalDialog.h"
#include "glo/Exception.h"
#include "term/Terminal.h"
#include "term/TerminalMessageBoxes.h"
#include "term/TerminalProgress.h"
#include "term/UiLoop.h"
#include "tui/ProgressDlgModel.h"
#include "usb/Programmers.h"
#include "win/StringTable.h"
#include "win/Text.h"

namespace cli {

namespace {

const Command_t kSelf = {"make", "make -p PROGRAMMER UPDATEFILE [--yes|--no] [--json]", "",
                         nullptr};

// A run the operator aborted ends as a shell's interrupted command does.
constexpr int kExitAborted = 130;
// The fatal-error path ran.
constexpr int kExitFatalError = 3;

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

// The progress dialog as JSON lines on standard output, one each time the phase or the
// percentage text changes: {"phase":"Erasing card...","percent":42,"text":"42% complete, ..."}.
class JsonProgress_t : public tui::ProgressDlgModel_t {
public:
    JsonProgress_t() : tui::ProgressDlgModel_t(false) {}

    std::function<void()> onFinish;
    std::function<void(tui::DialogResult_t)> onEnd;

protected:
    void OnChanged(std::uint32_t control) override {
        if (control != tui::kMiddleLine && control != tui::kBottomLine) {
            return;
        }
        const std::string phase = ItemText(tui::kMiddleLine);
        const std::string text = ItemText(tui::kBottomLine);
        if (phase == lastPhase_ && text == lastText_) {
            return;
        }
        lastPhase_ = phase;
        lastText_ = text;
        std::printf("{\"phase\":%s,\"percent\":%u,\"text\":%s}\n", JsonString(phase).c_str(),
                    Position(), JsonString(text).c_str());
        std::fflush(stdout);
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

private:
    std::string lastPhase_;
    std::string lastText_;
};

// The run's text for a card it cannot read. Making the card again fails the same way while
// the unreadable pages are there; erasing the card first is the way out.
constexpr char kUnreadable[] = "The card cannot be read.\nPlease try re-writing it.";

// The terminal's message boxes, keeping each text for the result. A card that cannot be read
// gets the command that lets the operator re-write it.
class RecordingBoxes_t : public tui::MessageBoxFrontEndIntf_t {
public:
    RecordingBoxes_t(tui::MessageBoxFrontEndIntf_t& inner, std::string programmer)
        : inner_(inner), programmer_(std::move(programmer)) {}

    std::int32_t ShowMessageBox(const std::string& text, std::uint32_t type,
                                std::uint32_t helpId) override {
        std::string shown = text;
        if (text == kUnreadable) {
            shown += "\nRun `cardwright-cli erase -p " + programmer_ + "`, then make again.";
        }
        texts.push_back(shown);
        return inner_.ShowMessageBox(shown, type, helpId);
    }

    std::vector<std::string> texts;

private:
    tui::MessageBoxFrontEndIntf_t& inner_;
    std::string programmer_;
};

struct MakeArgs_t {
    std::string driver;  // the backend's name; empty: the configured one
    std::string device;
    std::string dataFile;
    term::Answer_t answer = term::Answer_t::Ask;
    bool json = false;
};

bool ParseMakeArgs(const Args_t& args, MakeArgs_t& out, int& exitCode) {
    Args_t rest = args;
    out.answer = term::TakeAnswerOption(rest);
    Args_t other;
    std::string why;
    if (!TakeProgrammerAndJson(rest, out.driver, out.device, out.json, other, why)) {
        exitCode = UsageError(kSelf, why);
        return false;
    }
    std::vector<std::string> positional;
    for (const auto& a : other) {
        if (a.size() > 1 && a[0] == '-') {
            exitCode = UsageError(kSelf, "unknown option '" + a + "'");
            return false;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 1) {
        exitCode = UsageError(kSelf, positional.empty() ? "expected the update data file"
                                                        : "expected one update data file");
        return false;
    }
    out.dataFile = positional[0];
    return true;
}

void PrintJsonResult(const MakeArgs_t& a, const char* result, const std::string& message) {
    std::printf("{\"command\":\"make\",\"programmer\":%s,\"file\":%s,\"result\":\"%s\"",
                JsonString(a.device).c_str(), JsonString(a.dataFile).c_str(), result);
    if (!message.empty()) {
        std::printf(",\"message\":%s", JsonString(message).c_str());
    }
    std::printf("}\n");
    std::fflush(stdout);
}

}  // namespace

int RunMake(const Args_t& args) {
    MakeArgs_t a;
    int code = 0;
    if (!ParseMakeArgs(args, a, code)) {
        return code;
    }
    std::FILE* const textOut = a.json ? stderr : stdout;
    const bool interactive = term::IsTerminal(stdin) && term::IsTerminal(textOut);
    std::shared_ptr<usb::Driver_t> driver;
    try {
        driver = MakeDriver(a.driver);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cardwright-cli make: %s\n", e.what());
        return kExitFailed;
    }
    const std::string listText = ListTextFor(*driver, a.device);

    const auto loop = std::make_shared<term::UiLoop_t>();
    term::TerminalProgress_t terminal(textOut, term::IsTerminal(textOut));
    JsonProgress_t json;
    tui::ProgressDlgModel_t& dialog =
        a.json ? static_cast<tui::ProgressDlgModel_t&>(json) : terminal;
    term::TerminalMessageBoxes_t boxes(a.answer, stdin, textOut, interactive);
    boxes.SetBeforeShow([&terminal] { terminal.BreakLine(); });
    const auto number = usb::ProgrammerNumber(a.device);
    RecordingBoxes_t recorder(boxes,
                              number.IsSet() ? std::to_string(number.Get()) : "'" + a.device + "'");

    // The fatal-error path may run on a worker that outlives this function: it keeps its
    // own flag.
    const auto fatal = std::make_shared<std::atomic<bool>>(false);
    err::SetFatalDialogDisplay([fatal](const err::FatalValues_t& values) {
        fatal->store(true);
        const std::string text = err::FatalDialogPlainText(values);
        std::fprintf(stderr, "cardwright-cli: unexpected error\n%s", text.c_str());
        std::fflush(stderr);
    });

    bool aborted = false;
    {
        app::RunOwner_t owner(loop, dialog, recorder, driver, a.device, listText, a.dataFile);
        const auto onFinish = [&] {
            if (!dialog.Done()) {
                aborted = true;
            }
            owner.Stop();
        };
        const auto onEnd = [&](tui::DialogResult_t) { loop->Quit(); };
        terminal.SetOnFinish(onFinish);
        terminal.SetOnEnd(onEnd);
        json.onFinish = onFinish;
        json.onEnd = onEnd;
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
    terminal.BreakLine();

    int exitCode = kExitFailed;
    const char* result = "failed";
    std::string message = recorder.texts.empty() ? std::string() : recorder.texts.back();
    if (fatal->load()) {
        exitCode = kExitFatalError;
        result = "error";
    } else if (aborted) {
        exitCode = kExitAborted;
        result = "aborted";
        message = "The run was aborted.";
    } else if (dialog.Result() == tui::DialogResult_t::Ok) {
        exitCode = kExitOk;
        result = "ok";
        message = app::kCardProgrammed;
    }
    if (a.json) {
        PrintJsonResult(a, result, message);
    } else if (aborted) {
        std::fprintf(stderr, "cardwright-cli make: %s\n", message.c_str());
    }
    return exitCode;
}

}  // namespace cli
