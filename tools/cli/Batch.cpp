#include "Batch.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "Cancel.h"
#include "CommandLine.h"
#include "Programmer.h"
#include "ProgressPrinter.h"
#include "SystemError.h"
#include "Unexpected.h"
#include "app/CardJob.h"
#include "app/JobRecord.h"
#include "app/RunTexts.h"
#include "app/VupFile.h"
#include "dio/ExitThread.h"
#include "glo/Exception.h"
#include "term/Terminal.h"
#include "tui/MessageBoxIntf.h"
#include "usb/Programmers.h"
#include "win/Error.h"
#include "win/SmartTempFile.h"
#include "win/SystemInfo.h"

namespace cli {

namespace {

using Clock_t = std::chrono::steady_clock;

// How the rows, questions and messages name a programmer: its number, else its name.
std::string LabelOf(const std::string& deviceName) {
    const auto number = usb::ProgrammerNumber(deviceName);
    return number.IsSet() ? "programmer " + std::to_string(number.Get()) : deviceName;
}

Outcome_t OutcomeOf(app::JobResult_t result) noexcept {
    switch (result) {
        case app::JobResult_t::Ok:
        case app::JobResult_t::DryRun:
            return Outcome_t::Ok;
        case app::JobResult_t::Mismatch:
            return Outcome_t::Mismatch;
        case app::JobResult_t::Declined:
        case app::JobResult_t::Refused:
            return Outcome_t::Declined;
        case app::JobResult_t::Cancelled:
            return Outcome_t::Cancelled;
        case app::JobResult_t::Fatal:
            return Outcome_t::Fatal;
        case app::JobResult_t::Failed:
            break;
    }
    return Outcome_t::Failed;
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

// The repackaged update, checked; empty with the record's message set when it could not be
// made.
struct Image_t {
    std::unique_ptr<win::SmartTempFile_t> temp;
    std::uint64_t size = 0;
};

std::optional<Image_t> BuildImage(const Output_t& out, const std::string& dataFile,
                                  const thr::Event_t& cancel, app::JobRecord_t& record) {
    const auto start = Clock_t::now();
    Image_t image;
    image.temp = std::make_unique<win::SmartTempFile_t>("vup", 0);
    const std::string& path = image.temp->Path();
    std::string failure;
    {
        ProgressPrinter_t printer(out, ProgressPrinter_t::StyleFor(out), nullptr, std::string(),
                                  nullptr);
        const auto progress = printer.NewRecord();
        try {
            app::VupFile_t vup(path, win::kGenericWrite, win::kCreateAlways);
            vup.BuildUpdate({dataFile}, cancel, *progress);
            vup.Close();
        } catch (const dio::ExitThread_t&) {
            record.result = app::JobResult_t::Cancelled;
            failure = app::kJobCancelled;
        } catch (const win::Error_t&) {
            failure = app::kCannotOpen + dataFile;
        } catch (const app::BadVupFile_t& e) {
            failure = std::string(e.what()) + ".\n" + dataFile + app::kCorrupted;
        }
        printer.Stop();
    }
    if (failure.empty()) {
        try {
            app::VupFile_t vup(path, win::kGenericRead, win::kOpenExisting);
            image.size = vup.Size();
            vup.Validate();
            vup.Close();
            record.imageSha256 = app::FileSha256(path);
            record.imageSize = image.size;
        } catch (const win::Error_t&) {
            failure = app::kCannotOpen + path;
        } catch (const app::BadVupFile_t& e) {
            failure = std::string(e.what()) + ".\n" + path + app::kCorrupted;
        }
    }
    record.buildSeconds = std::chrono::duration<double>(Clock_t::now() - start).count();
    if (!failure.empty()) {
        record.message = failure;
        return std::nullopt;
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
        rows.push_back({LabelOf(card.deviceName), CardIdText(card), app::JobResultName(card.result),
                        time, rate});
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
                         {"card", card.id ? Json_t(CardIdText(card)) : Json_t()},
                         {"result", app::JobResultName(card.result)},
                         {"exitCode", app::JobExitCode(card.Outcome())},
                         {"message", card.message},
                         {"seconds", card.seconds},
                         {"bytesPerSecond", card.BytesPerSecond()}});
    }
    return cards;
}

std::string SummaryText(const app::JobRecord_t& record) {
    std::size_t good = 0;
    for (const app::JobCard_t& card : record.cards) {
        good += card.Outcome() == app::JobResult_t::Ok ? 1 : 0;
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
    app::JobRecord_t record;
    record.tool = "cardwright-cli";
    record.toolVersion = tool::kVersion;
    record.host = win::HostName();
    record.startTime = app::NowSeconds();
    record.updateFile = o.dataFile;
    record.dryRun = o.dryRun;
    const Json_t fields = {{"file", o.dataFile}, {"dryRun", o.dryRun}};

    const auto finishEarly = [&](Outcome_t outcome, app::JobResult_t result) {
        record.result = result;
        app::SettleRecord(record);
        const std::string recordFailure = WriteRecord(o, record);
        return out.Finish(recordFailure.empty() ? outcome : Outcome_t::Failed,
                          WithRecordFailure(record.message, recordFailure), fields);
    };

    std::shared_ptr<usb::Driver_t> driver;
    std::vector<usb::ProgrammerInfo_t> listed;
    try {
        driver = MakeDriver(o.driver);
        listed = ListedProgrammers(*driver);
    } catch (const std::exception& e) {
        record.message = app::ReasonText(e);
        return finishEarly(Outcome_t::Failed, app::JobResult_t::Failed);
    }
    std::vector<std::string> devices = o.devices;
    if (devices.empty()) {
        for (const auto& p : listed) {
            devices.push_back(p.DeviceName);
        }
        if (devices.empty()) {
            record.message = "No programmer was found.";
            return finishEarly(Outcome_t::Failed, app::JobResult_t::Failed);
        }
    }

    thr::Event_t cancel(true, false);
    const CancelOnSignal_t signals(cancel);
    const std::optional<Image_t> image = BuildImage(out, o.dataFile, cancel, record);
    if (!image) {
        const bool cancelled = record.result == app::JobResult_t::Cancelled;
        return finishEarly(cancelled ? Outcome_t::Cancelled : Outcome_t::Failed, record.result);
    }

    record.cards.resize(devices.size());
    std::vector<ProgressPrinter_t::Row_t> rows;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        app::JobCard_t& card = record.cards[i];
        card.deviceName = devices[i];
        for (const auto& p : listed) {
            if (p.DeviceName == devices[i]) {
                card.description = p.Description;
            }
        }
        rows.push_back({devices[i], LabelOf(devices[i])});
    }
    ProgressPrinter_t board(out, ProgressPrinter_t::StyleFor(out), driver, rows, &cancel);
    Questions_t questions(o.answer, board, cancel, out.Quiet());
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        workers.emplace_back([&, i] {
            app::JobCard_t& card = record.cards[i];
            const std::string label = LabelOf(card.deviceName);
            app::CardJobSetup_t setup;
            setup.driver = driver;
            setup.deviceName = card.deviceName;
            setup.imagePath = image->temp->Path();
            setup.imageSize = image->size;
            setup.dryRun = o.dryRun;
            setup.ask = [&](const char* question) { return questions.Ask(label, question); };
            setup.cancel = &cancel;
            setup.progress = board.Record(i);
            setup.onOpened = [&board, i](std::uint64_t blockSize) {
                board.SetBlockSize(i, blockSize);
            };
            app::RunCardJob(setup, card);
            board.Finish(
                i, std::string(app::JobResultName(card.result)) + ": " + FirstLine(card.message));
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    board.Stop();

    app::SettleRecord(record);
    // The cards that failed unexpectedly go to the error report, from this thread.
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
    if (!out.Json()) {
        for (const app::JobCard_t& card : record.cards) {
            if (card.Outcome() != app::JobResult_t::Ok) {
                std::string text = card.message;
                if (card.message == app::kNoSpace && card.capacity && record.imageSize) {
                    Json_t sizes;
                    text = NoSpace(*record.imageSize, *card.capacity, sizes);
                }
                std::fprintf(stderr, "cardwright-cli make: %s: %s\n",
                             LabelOf(card.deviceName).c_str(), text.c_str());
            }
        }
        std::fflush(stderr);
        // What a dry run found a real run would do is its result, shown whatever the display.
        for (const app::JobCard_t& card : record.cards) {
            if (card.result == app::JobResult_t::DryRun && card.Outcome() == app::JobResult_t::Ok) {
                std::printf("%s: %s\n", LabelOf(card.deviceName).c_str(), card.message.c_str());
            }
        }
        PrintSummary(record);
    }
    const std::string recordFailure = WriteRecord(o, record);
    Json_t result = fields;
    result["cards"] = CardsJson(record);
    app::JobResult_t combined = app::JobResult_t::Ok;
    {
        std::vector<app::JobResult_t> outcomes;
        for (const app::JobCard_t& card : record.cards) {
            outcomes.push_back(card.Outcome());
        }
        combined = app::CombinedResult(outcomes);
    }
    Outcome_t outcome = OutcomeOf(combined);
    if (!recordFailure.empty() && outcome == Outcome_t::Ok) {
        outcome = Outcome_t::Failed;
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

}  // namespace cli
