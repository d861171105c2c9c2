/*
 * Turns a job record and its cards into JSON, settles the record's overall result and exit code
 * from its cards, and appends the record as one line to a file of records. ToJson calls
 * ProgrammerJson for each card; that embeds CardJsonOf's object and repeats some of its fields
 * beside it. ToJson writes result and exitCode as they stand, so SettleRecord must have run to
 * make them current. AppendRecord locks the file, separates a trailing line that lacks its
 * newline, and truncates back after a failed write, so that each record stays one whole line.
 */
#include "app/JobRecord.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/CardJson.h"
#include "bin/FileHandle.h"
#include "glo/Exception.h"
#include "glo/Time.h"
#include "win/Error.h"

namespace app {
namespace {

// How long an append waits for another run that is appending to the same record.
constexpr std::uint32_t kRecordLockMs = 10000;

// An absent value still writes its key, with null.
template <typename T>
JobJson_t OrNull(const std::optional<T>& value) {
    return value ? JobJson_t(*value) : JobJson_t();
}

JobJson_t ProgrammerJson(const JobCard_t& card) {
    // The card in its one form; chipCount, geometry, capacity and the bad block lists
    // beside it stay for the readers of version 1.
    const JobJson_t cardJson = CardJsonOf(card);
    // A card without an id or a geometry is null, and then so is the repeated geometry.
    const JobJson_t geometry = cardJson.is_null() ? JobJson_t() : cardJson["geometry"];
    JobJson_t phases = JobJson_t::object();
    // Phase names become keys, so a phase timed twice keeps only its last time.
    for (const auto& [name, seconds] : card.phaseSeconds) {
        phases[name] = seconds;
    }
    return {
        {"programmer", card.deviceName},
        {"port", card.port.empty() ? JobJson_t() : JobJson_t(card.port)},
        {"description", card.description},
        {"card", cardJson},
        {"chipCount", card.id ? JobJson_t(card.id->ChipCount) : JobJson_t()},
        {"geometry", geometry},
        {"capacity", OrNull(card.capacity)},
        {"badBlocksBefore", OrNull(card.badBlocksBefore)},
        {"badBlocksAfter", OrNull(card.badBlocksAfter)},
        {"blocksErased", card.blocksErased},
        {"bytesWritten", card.bytesWritten},
        {"bytesVerified", card.bytesVerified},
        {"corrections", card.corrections},
        {"firstMismatch", OrNull(card.firstMismatch)},
        {"preprogrammed", card.preprogrammed},
        {"demo", card.demo},
        {"phaseSeconds", phases},
        {"seconds", card.seconds},
        {"bytesPerSecond", card.BytesPerSecond()},
        {"result", ResultName(card.result)},
        {"wouldResult", card.wouldResult ? JobJson_t(ResultName(*card.wouldResult)) : JobJson_t()},
        {"exitCode", ExitCodeOf(card.Outcome())},
        {"message", card.message}};
}

}  // namespace

JobJson_t CardJsonOf(const JobCard_t& card) {
    // Both an id and a geometry are needed; capacity and the bad blocks may still be null inside.
    if (!card.id || !card.geometry) {
        return {};
    }
    return CardJson(*card.id, *card.geometry, card.capacity, card.badBlocksBefore);
}

void SettleRecord(JobRecord_t& record) {
    // With no cards, the record keeps the result it was given, and only its exit code is derived
    // from that result.
    if (record.cards.empty()) {
        record.exitCode = ExitCodeOf(record.result);
        return;
    }
    std::vector<Result_t> results;
    std::vector<Result_t> outcomes;
    for (const JobCard_t& card : record.cards) {
        results.push_back(card.result);
        outcomes.push_back(card.Outcome());
    }
    // A dry run's record result is DryRun, while its exit code is combined from the cards' Outcome
    // values rather than from their results.
    record.result = record.dryRun ? Result_t::DryRun : CombinedResult(results);
    record.exitCode = ExitCodeOf(CombinedResult(outcomes));
}

double JobCard_t::BytesPerSecond() const noexcept {
    // Written and verified bytes both count. For example, 1 MB written plus 1 MB verified in 4 s
    // gives 0.5 MB per second; zero time or zero bytes give 0.
    const std::uint64_t moved = bytesWritten + bytesVerified;
    return seconds > 0 && moved > 0 ? static_cast<double>(moved) / seconds : 0.0;
}

JobJson_t ToJson(const JobRecord_t& record) {
    JobJson_t cards = JobJson_t::array();
    for (const JobCard_t& card : record.cards) {
        cards.push_back(ProgrammerJson(card));
    }
    return {{"recordVersion", kJsonVersion},
            {"tool", record.tool},
            {"toolVersion", record.toolVersion},
            {"host", record.host},
            {"startTime", IsoTime(record.startTime)},
            {"endTime", IsoTime(record.endTime)},
            {"updateFile", record.updateFile},
            {"imageSize", OrNull(record.imageSize)},
            {"imageSha256", OrNull(record.imageSha256)},
            {"buildSeconds", record.buildSeconds},
            {"dryRun", record.dryRun},
            {"result", ResultName(record.result)},
            {"exitCode", record.exitCode},
            {"message", record.message.empty() ? JobJson_t() : JobJson_t(record.message)},
            {"programmers", cards}};
}

std::string IsoTime(std::int64_t secondsSince1970) {
    const glo::CalendarTime_t c =
        glo::Time_t(static_cast<std::int32_t>(secondsSince1970)).ToCalendar();
    // The 32-byte buffer holds the 20 characters of a four-digit-year time.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", c.year, c.month, c.day,
                  c.hour, c.minute, c.second);
    return text;
}

std::int64_t NowSeconds() {
    return glo::Time_t::Now().Seconds();
}

void AppendRecord(const std::string& path, const JobRecord_t& record) {
    // An indent of -1 keeps the record on one line. The replace handler substitutes invalid UTF-8
    // instead of raising, so a bad message cannot stop the append.
    std::string line =
        ToJson(record).dump(-1, ' ', false, JobJson_t::error_handler_t::replace) + "\n";
    std::uint64_t size = 0;
    bool created = false;
    bin::FileHandle_t file = bin::FileHandle_t::OpenForAppending(path, size, &created);
    // One run at a time: another run's mend and line are complete before this one looks at
    // the file's end, so a cut line is mended once and no line lands inside another.
    file.LockExclusive(kRecordLockMs);
    // The size is read again under the lock, because another run may have appended between opening
    // and locking.
    size = file.Size();
    bin::byte last = '\n';
    // A last byte other than a newline means an earlier line was cut. This line then starts with
    // its own newline so it does not join that one. An empty file, or a failed read, adds nothing.
    if (size > 0 && file.ReadAt(size - 1, &last, 1) && last != '\n') {
        line.insert(line.begin(), '\n');
    }
    try {
        file.Write(reinterpret_cast<const bin::byte*>(line.data()), line.size());
        file.Sync();
    } catch (...) {
        // What a full disk let through would stay as a broken line: the file goes back to
        // what it held.
        if (file.Truncate(size)) {
            // A failed sync after the truncate is swallowed, so that the write's own error is the
            // one raised.
            try {
                file.Sync();
            } catch (...) {
            }
        }
        throw;
    }
    // A file this call created also has its folder synced, so that the file's entry persists along
    // with its content.
    if (created) {
        bin::FileHandle_t::SyncFolderOf(path);
    }
    file.Close();
}

std::string UserRecordFile() {
    std::string folder;
    // XDG_STATE_HOME counts only when it is absolute; otherwise HOME's .local/state folder is
    // used. With neither, the empty string means there is no record file.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
        folder = std::string(state) + "/cardwright";
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        folder = std::string(home) + "/.local/state/cardwright";
    } else {
        return {};
    }
    std::error_code error;
    // The path is returned whether or not the folder could be made, because the error is not
    // looked at here.
    std::filesystem::create_directories(folder, error);
    return folder + "/records.jsonl";
}

}  // namespace app
