#pragma once
// What every command that destroys a card's content does first: look at what the card
// holds, ask twice before pre-programmed map data is lost, and refuse a demo card. The
// card-making run and the terminal's erase and write commands share it; each front end
// asks its questions its own way.

#include <functional>
#include <string>

#include "app/RunTexts.h"

namespace thr {
class Event_t;
}
namespace usb {
class Driver_t;
}

namespace app {

// What the card holds, as far as its first sectors tell.
struct CardContent_t {
    bool image = false;          // a disk image could be read
    bool preprogrammed = false;  // it carries pre-programmed map data
    bool demo = false;           // it is a demo image
    bool unreadable = false;     // a page of the image's area could not be read
};

// Opens the card in the programmer (through the driver) read-only and classifies what it holds. A
// card without a readable image (a blank card, for one) holds nothing to protect. When a page
// cannot be be read, `unreadableIsEmpty` decides: set, the content is reported as unreadable (there
// is nothing left to protect in it); clear, usb::CardCorrupted_t propagates. Everything else
// opening the card raises (no card, an unknown card, the programmer) propagates. Looking
// writes nothing to the card: the bad block table is put back into block 0 only when the card
// is opened for changing it.
CardContent_t InspectCardContent(usb::Driver_t& driver, const std::string& deviceName,
                                 const thr::Event_t& cancel, bool unreadableIsEmpty);

enum class GuardOutcome_t {
    Proceed,   // nothing to protect, or the operator agreed
    Declined,  // the operator answered No
    Refused,   // a demo card, and no one forced it
};

// The run's rule: pre-programmed map data needs Yes to both questions (asked in order;
// `ask` returns true for Yes), and then a demo card is refused unless `force` is set. A
// demo card carrying map data gets both questions first.
GuardOutcome_t GuardDestructive(const CardContent_t& content,
                                const std::function<bool(const char* question)>& ask, bool force);

}  // namespace app
