#include "Batch.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "Cancel.h"
#include "CommandLine.h"
#include "ProgrammerOption.h"
#include "ProgressPrinter.h"
#include "SystemError.h"
#include "Unexpected.h"
#include "app/CardJob.h"
#include "app/CardSteps.h"
#include "app/JobRecord.h"
#include "app/RunTexts.h"
#include "glo/Exception.h"
#include "term/Terminal.h"
#include "tui/MessageBoxIntf.h"
#include "usb/device/ProgrammerList.h"
#include "win/SystemInfo.h"

namespace cli {

namespace {

// How the rows, questions and messages name a programmer: its number, else its name.
std::string LabelOf(const std::string& deviceName) {
    const auto number = usb::ProgrammerNumber(deviceName);
    return number.IsSet() ? "programmer " + std::to_string(number.Get()) : deviceName;
}

std::string CardIdText(const app::JobCard_t& card) {
    if (!card.id) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%02X:%02X x%u", card.id->Maker, card.id->Device,
                  static_cast<unsigned>(card.id->ChipCount));
    return text;
}

// The message's first line: the rows and the table have one line per card.
std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The repackaged update, checked, with the record's facts of it; the record's result and
// message say why when it could not be made.
app::CheckedImage_t BuildImage(const Output_t& out, const std::string& dataFile,
                               const thr::Event_t& cancel, app::JobRecord_t& record) {
    ProgressPrinter_t printer(out, ProgressPrinter_t::StyleFor(out), nullptr, std::string(),
                              nullptr);
    const auto progress = printer.NewRecord();
    app::CheckedImage_t image = app::BuildCheckedImage(dataFile, cancel, *progress, true);
    printer.Stop();
    record.buildSeconds = image.seconds;
    if (image.Built()) {
        record.imageSize = image.size;
        record.imageSha256 = image.sha256;
    } else {
        record.result = image.result;
        record.message = image.message;
    }
    return image;
}

// Questions of several workers, one at a time, each naming its programmer, with the
// progress display held meanwhile.
class Questions_t {
public:
    // A set `cancel` ends a waiting question, and answers No to those still to come.
    Questions_t(term::Answer_t answer, ProgressPrinter_t& board, const thr::Event_t& cancel,
                bool quiet)
        : boxes_(answer, stdin, stderr, term::IsTerminal(stdin) && term::IsTerminal(stderr)),
          board_(board) {
        boxes_.SetCancel(&cancel);
        boxes_.SetQuiet(quiet);
    }

    bool Ask(const std::string& label, const char* question) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (boxes_.Cancelled()) {
            return false;
        }
        bool yes = false;
        board_.Held([&] {
            yes = boxes_.ShowMessageBox(label + ": " + question, tui::kMbWarningYesNo, 0) !=
                  tui::kIdNo;
        });
        return yes;
    }

private:
    std::mutex mutex_;
    term::TerminalMessageBoxes_t boxes_;
    ProgressPrinter_t& board_;
};

// The table of the cards, each column as wide as its widest entry, so that it fits a narrow
// terminal too.
void PrintSummary(const app::JobRecord_t& record) {
    std::vector<std::array<std::string, 5>> rows = {
        {"PROGRAMMER", "CARD", "RESULT", "TIME", "MB/S"}};
    for (const app::JobCard_t& card : record.cards) {
        char time[32];
        char rate[32];
        std::snprintf(time, sizeof time, "%.1fs", card.seconds);
        std::snprintf(rate, sizeof rate, "%.2f", card.BytesPerSecond() / 1e6);
        rows.push_back(
            {LabelOf(card.deviceName), CardIdText(card), app::ResultName(card.result), time, rate});
    }
    std::array<int, 5> widths{};
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], static_cast<int>(row[i].size()));
        }
    }
    for (const auto& row : rows) {
        std::printf("%-*s %-*s %-*s %*s %*s\n", widths[0], row[0].c_str(), widths[1],
                    row[1].c_str(), widths[2], row[2].c_str(), widths[3], row[3].c_str(), widths[4],
                    row[4].c_str());
    }
    std::fflush(stdout);
}

Json_t CardsJson(const app::JobRecord_t& record) {
    Json_t cards = Json_t::array();
    for (const app::JobCard_t& card : record.cards) {
        cards.push_back({{"programmer", card.deviceName},
                         {"card", app::CardJsonOf(card)},
                         {"result", app::ResultName(card.result)},
                         {"exitCode", app::ExitCodeOf(card.Outcome())},
                         {"message", card.message},
                         {"seconds", card.seconds},
                         {"bytesPerSecond", card.BytesPerSecond()}});
    }
    return cards;
}

std::string SummaryText(const app::JobRecord_t& record) {
    std::size_t good = 0;
    for (const app::JobCard_t& card : record.cards) {
        good += card.Outcome() == app::Result_t::Ok ? 1 : 0;
    }
    const std::string count = std::to_string(good) + " of " + std::to_string(record.cards.size());
    return record.dryRun ? count + " cards could be made (dry run: nothing was changed)."
                         : count + " cards were made.";
}

// Appends the record when asked to; what went wrong when it could not be written (the
// system's terms for a file failure), else empty.
std::string WriteRecord(const BatchOptions_t& o, app::JobRecord_t& record) {
    if (o.recordFile.empty()) {
        return {};
    }
    record.endTime = app::NowSeconds();
    try {
        app::AppendRecord(o.recordFile, record);
        return {};
    } catch (const std::exception& e) {
        const auto system = tool::SystemErrorOf(e);
        return "The job record was not written: " +
               (system ? tool::SystemErrorText(*system) : app::ReasonText(e));
    }
}

// The run's message with what became of its record.
std::string WithRecordFailure(const std::string& message, const std::string& recordFailure) {
    if (recordFailure.empty()) {
        return message;
    }
    return message.empty() ? recordFailure : message + "\n" + recordFailure;
}

app::JobRecord_t NewRecord(const BatchOptions_t& o) {
    app::JobRecord_t record;
    record.tool = "cardwright-cli";
    record.toolVersion = tool::kVersion;
    record.host = win::HostName();
    record.startTime = app::NowSeconds();
    record.updateFile = o.dataFile;
    record.dryRun = o.dryRun;
    return record;
}

// One card in the record for each programmer, described as the list describes it.
void AddCards(const std::vector<std::string>& devices,
              const std::vector<usb::ProgrammerInfo_t>& listed, app::JobRecord_t& record) {
    record.cards.resize(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        app::JobCard_t& card = record.cards[i];
        card.deviceName = devices[i];
        if (const auto* p = usb::FindProgrammer(listed, devices[i])) {
            card.description = p->Description;
            card.port = p->Port;
        }
    }
}

// Why two of the programmers given are one (a number and the port path it sits at): two
// workers on one card would ruin it. Empty when each is a programmer of its own.
std::string SameProgrammerTwice(const std::vector<std::string>& devices,
                                const std::vector<usb::ProgrammerInfo_t>& listed) {
    std::map<const usb::ProgrammerInfo_t*, std::string> named;
    for (const std::string& device : devices) {
        const auto* p = usb::FindProgrammer(listed, device);
        if (p == nullptr) {
            continue;
        }
        const auto [at, fresh] = named.emplace(p, device);
        if (!fresh) {
            return "'" + at->second + "' and '" + device + "' are the same programmer (" +
                   (p->Port.empty() ? p->DeviceName : p->Port) + "); give each programmer once.";
        }
    }
    return {};
}

// Every programmer makes its card on a worker of its own, each a row of the display.
void RunCards(const Output_t& out, const BatchOptions_t& o,
              const std::shared_ptr<usb::Driver_t>& driver, const app::CheckedImage_t& image,
              const thr::Event_t& cancel, app::JobRecord_t& record) {
    std::vector<ProgressPrinter_t::Row_t> rows;
    for (const app::JobCard_t& card : record.cards) {
        rows.push_back({card.deviceName, LabelOf(card.deviceName)});
    }
    ProgressPrinter_t board(out, ProgressPrinter_t::StyleFor(out), driver, rows, &cancel);
    Questions_t questions(o.answer, board, cancel, out.Quiet());
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < record.cards.size(); ++i) {
        workers.emplace_back([&, i] {
            app::JobCard_t& card = record.cards[i];
            const std::string label = LabelOf(card.deviceName);
            app::CardSteps_t steps;
            steps.driver = driver;
            steps.deviceName = card.deviceName;
            steps.image = [&image]() -> const app::CheckedImage_t& { return image; };
            steps.dryRun = o.dryRun;
            steps.ask = [&](const char* question) { return questions.Ask(label, question); };
            steps.cancel = &cancel;
            steps.progress = board.Record(i);
            steps.onOpened = [&board, i](std::uint64_t blockSize) {
                board.SetBlockSize(i, blockSize);
            };
            app::RunCardJob(steps, card);
            board.Finish(
                i, std::string(app::ResultName(card.result)) + ": " + FirstLine(card.message));
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    board.Stop();
}

// The cards that failed unexpectedly go to the error report, from this thread; the last.
std::optional<Unexpected_t> ReportUnexpectedCards(const app::JobRecord_t& record) {
    std::optional<Unexpected_t> unexpected;
    for (const app::JobCard_t& card : record.cards) {
        if (card.unexpected) {
            try {
                std::rethrow_exception(card.unexpected);
            } catch (...) {
                unexpected = ReportCurrentUnexpected();
            }
        }
    }
    return unexpected;
}

// Without --json: a line on standard error for each card that did not succeed, what a dry
// run found a real run would do, and the table.
void PrintCards(const app::JobRecord_t& record) {
    for (const app::JobCard_t& card : record.cards) {
        if (card.Outcome() != Result_t::Ok) {
            std::string text = card.message;
            if (card.facts.needed != 0) {
                Json_t sizes;
                text = NoSpace(card.facts.needed, card.facts.available, sizes);
            }
            std::fprintf(stderr, "cardwright-cli make: %s: %s\n", LabelOf(card.deviceName).c_str(),
                         text.c_str());
        }
    }
    std::fflush(stderr);
    // What a dry run found a real run would do is its result, shown whatever the display.
    for (const app::JobCard_t& card : record.cards) {
        if (card.result == Result_t::DryRun && card.Outcome() == Result_t::Ok) {
            std::printf("%s: %s\n", LabelOf(card.deviceName).c_str(), card.message.c_str());
        }
    }
    PrintSummary(record);
}

int FinishBatch(Output_t& out, const BatchOptions_t& o, app::JobRecord_t& record,
                const std::optional<Unexpected_t>& unexpected, const Json_t& fields) {
    const std::string recordFailure = WriteRecord(o, record);
    Json_t result = fields;
    result["cards"] = CardsJson(record);
    std::vector<Result_t> outcomes;
    for (const app::JobCard_t& card : record.cards) {
        outcomes.push_back(card.Outcome());
    }
    Result_t outcome = app::CombinedResult(outcomes);
    if (!recordFailure.empty() && outcome == Result_t::Ok) {
        outcome = Result_t::Failed;
    }
    // Without --json the table has said it all; the summary line goes with it, the report
    // that holds an unexpected failure, and what became of the record when it could not be
    // written.
    std::string summary = SummaryText(record);
    if (unexpected) {
        result["errorReport"] =
            unexpected->reportPath.empty() ? Json_t() : Json_t(unexpected->reportPath);
        summary += "\n" + ReportSentence(unexpected->reportPath);
    }
    return out.Finish(outcome, WithRecordFailure(summary, recordFailure), result);
}

}  // namespace

std::vector<std::string> ProgrammersFromArg(const std::string& text, std::string& why) {
    std::vector<std::string> devices;
    std::set<std::string> seen;
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = text.find(',', at);
        const std::string item = text.substr(at, comma == std::string::npos ? comma : comma - at);
        std::string name = ProgrammerFromArg(item, why);
        if (name.empty()) {
            return {};
        }
        if (!seen.insert(name).second) {
            why = "programmer '" + item + "' is given twice";
            return {};
        }
        devices.push_back(std::move(name));
        if (comma == std::string::npos) {
            return devices;
        }
        at = comma + 1;
    }
}

int RunBatch(Output_t& out, const BatchOptions_t& o) {
    app::JobRecord_t record = NewRecord(o);
    const Json_t fields = {{"file", o.dataFile}, {"dryRun", o.dryRun}};
    const auto finishEarly = [&](Result_t result) {
        record.result = result;
        app::SettleRecord(record);
        const std::string recordFailure = WriteRecord(o, record);
        return out.Finish(recordFailure.empty() ? result : Result_t::Failed,
                          WithRecordFailure(record.message, recordFailure), fields);
    };

    std::shared_ptr<usb::Driver_t> driver;
    std::vector<usb::ProgrammerInfo_t> listed;
    try {
        driver = MakeDriver(o.driver);
        listed = ListedProgrammers(*driver);
    } catch (const std::exception& e) {
        record.message = app::ReasonText(e);
        return finishEarly(Result_t::Failed);
    }
    std::vector<std::string> devices = o.devices;
    if (devices.empty()) {
        for (const auto& p : listed) {
            devices.push_back(p.DeviceName);
        }
        if (devices.empty()) {
            record.message = "No programmer was found.";
            return finishEarly(Result_t::Failed);
        }
    }

    record.message = SameProgrammerTwice(devices, listed);
    if (!record.message.empty()) {
        return finishEarly(Result_t::Failed);
    }

    thr::Event_t cancel(true, false);
    const CancelOnSignal_t signals(cancel);
    const app::CheckedImage_t image = BuildImage(out, o.dataFile, cancel, record);
    if (!image.Built()) {
        return finishEarly(image.result);
    }
    AddCards(devices, listed, record);
    RunCards(out, o, driver, image, cancel, record);
    app::SettleRecord(record);
    const std::optional<Unexpected_t> unexpected = ReportUnexpectedCards(record);
    if (!out.Json()) {
        PrintCards(record);
    }
    return FinishBatch(out, o, record, unexpected, fields);
}

}  // namespace cli
