#pragma once
// The job record of a card-making run: what was made, on which programmer and card, how
// each phase went and how the run ended, kept so that a card that fails later can be looked
// up. Both front ends fill it as their run goes and append it to a JSON Lines file, one
// object per run (docs/job-record.md describes every field). What is not known yet when a
// run fails or is cancelled stays null.

#include <cstdint>
#include <exception>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/Result.h"
#include "app/RunFailure.h"
#include "usb/card/CardGeometry.h"

namespace app {

using JobJson_t = nlohmann::ordered_json;

// What one programmer did with its card.
struct JobCard_t {
    std::string deviceName;
    std::string description;  // the programmer's own description; empty when unknown
    std::string port;         // the USB port path it sits at ("usb:1-2.3"); empty when unknown
    // The card's identity and geometry, once identified.
    std::optional<usb::CardId_t> id;
    std::optional<usb::CardGeometry_t> geometry;
    std::optional<std::uint64_t> capacity;  // usable bytes
    // The bad block table when the card was opened, and once the run was done with it.
    std::optional<std::vector<std::uint32_t>> badBlocksBefore;
    std::optional<std::vector<std::uint32_t>> badBlocksAfter;
    std::uint64_t blocksErased = 0;
    std::uint64_t bytesWritten = 0;
    std::uint64_t bytesVerified = 0;
    std::uint64_t corrections = 0;  // pages read back with one bit corrected, during verify
    std::optional<std::uint64_t> firstMismatch;  // logical card address
    // Seconds per phase, in the order the phases ran: "inspect", "open", "erase", "write",
    // "verify".
    std::vector<std::pair<std::string, double>> phaseSeconds;
    // What the card's inspection found (questions and refusals a dry run only reports).
    bool preprogrammed = false;
    bool demo = false;
    Result_t result = Result_t::Failed;
    // A dry run's card: how a real run would end (its questions taken as answered Yes).
    std::optional<Result_t> wouldResult;
    std::string message;
    double seconds = 0;  // from the start of this card's work to its end
    // The failure of a card that ended Fatal, for the front end to add to the error report
    // (not part of the record).
    std::exception_ptr unexpected;
    // What the card's failure is about beyond its message (not part of the record).
    RunFailure_t facts;

    // What the card's exit code stands for: the dry run's verdict, else the result.
    Result_t Outcome() const noexcept { return wouldResult ? *wouldResult : result; }

    // The card bytes moved per second over the card's whole time; 0 when nothing moved.
    double BytesPerSecond() const noexcept;
};

struct JobRecord_t {
    std::string tool;  // the program that made the record
    std::string toolVersion;
    std::string host;
    std::int64_t startTime = 0;  // seconds since 1970, UTC
    std::int64_t endTime = 0;
    std::string updateFile;                  // as given
    std::optional<std::uint64_t> imageSize;  // the repackaged image
    std::optional<std::string> imageSha256;  // lower-case hex
    double buildSeconds = 0;
    bool dryRun = false;
    std::vector<JobCard_t> cards;
    Result_t result = Result_t::Failed;
    int exitCode = 1;
    std::string message;  // the run's own message (a failure before any card); may be empty
};

// Sets the record's result and exit code from its cards: a dry run's result is DryRun, any
// other the combined result of the cards; the exit code is that of the combined outcomes.
// A record without cards keeps the result it has.
void SettleRecord(JobRecord_t& record);

// The card of `card` in its one JSON form (app/CardJson.h), its bad blocks those of the
// card's table when it was opened; null when the card was not identified.
JobJson_t CardJsonOf(const JobCard_t& card);

// The record as one JSON object.
JobJson_t ToJson(const JobRecord_t& record);

// "2026-12-16T23:59:05Z" for seconds since 1970.
std::string IsoTime(std::int64_t secondsSince1970);
// Seconds since 1970 now.
std::int64_t NowSeconds();

// Appends the record as one line to path, creating the file when missing, and brings it
// to the storage device (and, for a new file, its folder). Lines already in the file are
// never touched; a last line left without its line feed (a write cut short) gets one first,
// so the new record stays a line of its own. Runs that append to one file at once take
// turns: each mends, writes and syncs under an exclusive lock on the file. A write that
// fails (a full disk) is taken back: the file is cut back to the size it had. Raises
// win::FileError_t naming the path.
void AppendRecord(const std::string& path, const JobRecord_t& record);

// The dialog program's record file: $XDG_STATE_HOME/cardwright/records.jsonl, else
// ~/.local/state/cardwright/records.jsonl; the folders are made when missing. Empty when
// neither variable is set.
std::string UserRecordFile();

}  // namespace app
