#pragma once
// cardwright-cli make on several programmers at once: the update is repackaged and checked
// once, then each programmer makes its card on a worker of its own (see app/CardJob.h).
// One card failing, being refused or cancelled never stops the others; SIGINT, SIGTERM and
// SIGHUP cancel them all. A dry run looks at every card and says what a real run would do,
// changing nothing. At the end: a summary table (or, with --json, the result object with
// one entry per card) and, with --record FILE, the job record appended to FILE.

#include <string>
#include <vector>

#include "Output.h"
#include "term/TerminalMessageBoxes.h"

namespace cli {

struct BatchOptions_t {
    std::string driver;                // the backend's name; empty: the configured one
    std::vector<std::string> devices;  // device names, in the order given; empty: all listed
    std::string dataFile;
    term::Answer_t answer = term::Answer_t::Ask;
    bool dryRun = false;
    std::string recordFile;  // empty: no record
};

// Runs the batch and returns the exit code: 0 when every card was made (a dry run: when
// every card could be), else the code of the highest-priority result among the cards, in
// the order 3 (unexpected failure), 130 (cancelled), 1 (failed), 4 (verify mismatch),
// 5 (declined or refused).
int RunBatch(Output_t& out, const BatchOptions_t& options);

// A comma-separated list of programmer numbers or device names, each once, as device names.
// Empty, with why set, when the text is not such a list.
std::vector<std::string> ProgrammersFromArg(const std::string& text, std::string& why);

}  // namespace cli
