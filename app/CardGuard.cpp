#include "app/CardGuard.h"

#include "app/UsbMedia.h"
#include "dsk/BadStream.h"
#include "dsk/Disk.h"
#include "glo/SmartPtr.h"
#include "usb/Exception.h"
#include "usb/card/BadBlockTable.h"
#include "usb/card/BbtDamaged.h"
#include "usb/card/DataCard.h"

namespace app {

namespace {
// Blocks of each partition the inspection's disk object keeps in memory.
constexpr std::uint32_t kInspectCacheBlocks = 8;
}  // namespace

CardContent_t InspectCardContent(usb::Driver_t& driver, const std::string& deviceName,
                                 const thr::Event_t& cancel, bool unreadableIsEmpty) {
    CardContent_t content;
    try {
        auto card = usb::DataCard_t::OpenCard(driver, cancel, deviceName, {}, true);
        // A card whose table cannot be trusted cannot be changed: say so rather than how its
        // damaged table pages read.
        if (!card->Table().Trusted()) {
            throw usb::BbtDamaged_t(GLO_HERE);
        }
        glo::SmartPtr_t<dsk::Media_t> medium(new UsbMedia_t(std::move(card), deviceName, true));
        try {
            const glo::SmartPtr_t<dsk::Disk_t> disk(new dsk::Disk_t(medium, kInspectCacheBlocks));
            content.image = true;
            content.preprogrammed = disk->IsPreprogrammed();
            content.demo = disk->IsDemo();
        } catch (const dsk::BadStream_t&) {
            // No image on the card: nothing to protect.
        }
    } catch (const usb::CardCorrupted_t&) {
        if (!unreadableIsEmpty) {
            throw;
        }
        content = CardContent_t{};
        content.unreadable = true;
    }
    return content;
}

GuardOutcome_t GuardDestructive(const CardContent_t& content,
                                const std::function<bool(const char* question)>& ask, bool force) {
    if (content.preprogrammed) {
        if (!ask(kAskPreprogrammed) || !ask(kAskReallyErase)) {
            return GuardOutcome_t::Declined;
        }
    }
    if (content.demo && !force) {
        return GuardOutcome_t::Refused;
    }
    return GuardOutcome_t::Proceed;
}

}  // namespace app
