#pragma once
// The checks a file passes before it is written to a card or compared with one, so that a
// command that cannot do what it says is refused before the card is touched: the file must
// be a regular file (a FIFO or a device has no size and may never end), it must hold
// something, and, to be written, its bytes in the table area of block 0 must be zero, since
// the card keeps its bad block table there and never takes those bytes.

#include <cstdint>
#include <string>

namespace app {

enum class CardInputUse_t { Write, Verify };

// Empty when the file can be used; else the message for the operator, naming the file.
std::string CheckCardInput(const std::string& path, CardInputUse_t use, std::uint32_t tableOffset,
                           std::uint32_t tableLength);

}  // namespace app
