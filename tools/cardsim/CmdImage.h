#pragma once
// cardsim image: lays a disk image onto the card in a simulated programmer.

#include <string>
#include <vector>

namespace cardsim {

// Usage lines for the command list.
extern const char kImageUsage[];

// Runs "image N [options]". Prints its own usage errors (exit 2); card and bench failures
// raise std::exception for the caller's report.
int RunImage(const std::vector<std::string>& args);

}  // namespace cardsim
