#pragma once
// One card of a production run (several programmers at once, or a dry run): the card steps
// (app/CardSteps.h) with whatever they raise classified into the card's job record, so that
// nothing is raised and every card ends with a result of its own.

#include "app/CardSteps.h"
#include "app/JobRecord.h"

namespace app {

// Runs the steps for one card and fills `card` as they go (deviceName and description are
// the caller's); a failure nobody expected leaves the card Fatal, with the failure in its
// `unexpected` for the front end's error report. A dry run changes nothing on the card.
// Returns the card's result.
Result_t RunCardJob(const CardSteps_t& steps, JobCard_t& card);

}  // namespace app
