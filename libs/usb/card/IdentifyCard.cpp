#include "usb/card/IdentifyCard.h"

#include "usb/Exception.h"
#include "usb/device/DataCardDevice.h"

namespace usb {

CardIdentity_t IdentifyCard(const CardId_t& id) {
    if (id.Present == 0) {
        throw DataCardMissing_t(GLO_HERE);
    }
    const auto geometry = FindGeometry(id.Maker, id.Device);
    if (!geometry.IsSet()) {
        throw DataCardUnknown_t(GLO_HERE, id.Packed());
    }
    return {id, geometry.Get()};
}

CardIdentity_t IdentifyCard(DataCardDevice_t& device) {
    return IdentifyCard(device.GetCardId());
}

}  // namespace usb
