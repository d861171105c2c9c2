#pragma once
// cardsim image: lays a disk image onto the card in a simulated programmer.

#include <CLI/CLI.hpp>
#include <functional>

namespace cardsim {

// Declares "image N [options]" on the program's parser; what it returns runs the parsed
// command. It prints its own usage errors (exit 2); card and bench failures raise
// std::exception for the caller's report.
std::function<int()> AddImage(CLI::App& parent);

}  // namespace cardsim
