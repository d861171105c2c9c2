#pragma once
// Which card the programmer holds, and its geometry.

#include "usb/card/CardGeometry.h"

namespace usb {

class DataCardDevice_t;

struct CardIdentity_t {
    CardId_t Id;
    CardGeometry_t Geometry;
};

// Asks the programmer for the card id and looks it up. Raises usb::DataCardMissing_t when no
// card is inserted and usb::DataCardUnknown_t when the table has no entry for it; driver
// failures and cancellation come from the device.
CardIdentity_t IdentifyCard(DataCardDevice_t& device);

// The lookup step alone, for an id already read.
CardIdentity_t IdentifyCard(const CardId_t& id);

}  // namespace usb
