/*
 * Builds the card-operation test bench. A driver wrapper numbers every request, records vendor
 * requests with their request byte and payload, and lets tests alter bulk-read bytes or act after
 * each bulk write. SetUp installs the wrapper over the simulated driver so later opens go through
 * it. MakeCard attaches a programmer, inserts a card and writes its bad block table, then clears
 * the record.
 */
#include "DataCardFixture.h"

#include <algorithm>
#include <random>

#include "usb/card/BadBlockTable.h"
#include "usb/card/RawCard.h"
#include "usb/device/DataCardDevice.h"
#include "usb/device/ProgrammerList.h"

namespace usbtest {

namespace {

class TapHandle_t : public usb::DriverHandle_t {
public:
    TapHandle_t(std::unique_ptr<usb::DriverHandle_t> inner, TapDriver_t& tap)
        : inner_(std::move(inner)), tap_(tap) {}

    bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                 std::uint32_t outSize, std::uint32_t& returned) override {
        // Numbers are counted from 1 across bulk transfers too, so a command's number places it
        // among all traffic.
        const std::uint64_t at = ++tap_.requests;
        if (code == usb::kIoctlVendorRequest && inSize >= 5) {
            Command_t c;
            c.number = at;
            // Byte 4 of the control block is the request number, hence the inSize check. The
            // payload is copied from the out buffer before forwarding, so it holds the data as
            // sent.
            c.request = static_cast<const std::uint8_t*>(in)[4];
            const auto* data = static_cast<const std::uint8_t*>(out);
            if (data != nullptr) {
                c.payload.assign(data, data + outSize);
            }
            tap_.commands.push_back(std::move(c));
        }
        const bool ok = inner_->Control(code, in, inSize, out, outSize, returned);
        // Only a successful bulk read reaches the hook, paired with the latest start-read command
        // searched from the back; if none is recorded the hook is skipped.
        if (ok && code == usb::kIoctlBulkRead && tap_.afterBulkRead) {
            for (auto c = tap_.commands.rbegin(); c != tap_.commands.rend(); ++c) {
                if (c->request == usb::kCmdStartRead) {
                    tap_.afterBulkRead(static_cast<std::uint8_t*>(out), returned, *c);
                    break;
                }
            }
        }
        // Bulk writes are counted even when the inner call fails.
        if (code == usb::kIoctlBulkWrite) {
            ++tap_.bulkWrites;
            if (tap_.afterBulkWrite) {
                tap_.afterBulkWrite(tap_.bulkWrites);
            }
        }
        return ok;
    }
    bool IsValid() const override { return inner_->IsValid(); }

private:
    std::unique_ptr<usb::DriverHandle_t> inner_;
    TapDriver_t& tap_;
};

}  // namespace

// Four bytes from `at` form one big-endian word, e.g. 12 34 58 00 gives 0x12345800; at() throws
// std::out_of_range if fewer remain.
std::uint32_t Command_t::Word(std::size_t at) const {
    return (static_cast<std::uint32_t>(payload.at(at)) << 24) |
           (static_cast<std::uint32_t>(payload.at(at + 1)) << 16) |
           (static_cast<std::uint32_t>(payload.at(at + 2)) << 8) | payload.at(at + 3);
}

std::unique_ptr<usb::DriverHandle_t> TapDriver_t::Open(const std::string& deviceName,
                                                       std::string& detail) {
    auto inner = inner_->Open(deviceName, detail);
    if (!inner) {
        return nullptr;
    }
    return std::make_unique<TapHandle_t>(std::move(inner), *this);
}

bin::ostream& VectorOut_t::seekp(std::uint64_t position) {
    // Resizing truncates or zero-extends the vector, so the next append lands at `position`.
    bytes.resize(position);
    return *this;
}

bin::ostream& VectorOut_t::write(const bin::byte* data, std::uint32_t n) {
    bytes.insert(bytes.end(), data, data + n);
    return *this;
}

void DataCardFixture::SetUp() {
    SimBenchFixture::SetUp();
    // Everything the test opens goes through the tap.
    tap = std::make_shared<TapDriver_t>(driver);
    driver = tap;
}

void DataCardFixture::MakeCard(std::uint8_t maker, std::uint8_t device, std::uint8_t chips,
                               std::vector<std::uint32_t> table,
                               glo::Optional_t<std::uint8_t> reserveByte) {
    AttachProgrammer(0);
    std::vector<std::uint32_t> factory;
    // Only nonzero entries become the chips' factory bad blocks, so block 0 is never passed as
    // bad.
    std::copy_if(table.begin(), table.end(), std::back_inserter(factory),
                 [](std::uint32_t b) { return b != 0; });
    InsertNewCard(0, "card", maker, device, chips, factory);
    // A card preparer's table: loading an empty card writes an empty one, then the list.
    auto programmer = OpenProgrammer(0);
    const auto g = usb::FindGeometry(maker, device).Get();
    usb::RawCard_t raw(*programmer, g, g.ReadMode != 0);
    usb::BadBlockTable_t bbt(*programmer, g, raw, g.BlocksPerChip() * chips);
    std::set<std::uint16_t> list;
    for (auto b : table) {
        list.insert(static_cast<std::uint16_t>(b));
    }
    bbt.SetBadBlocks(list);
    bbt.SetReserveByte(reserveByte);
    bbt.RewriteBlockZero();
    // Clearing here leaves only the commands the test itself causes.
    tap->commands.clear();
}

std::unique_ptr<usb::DataCard_t> DataCardFixture::Open() {
    return usb::DataCard_t::OpenCard(*driver, cancel, usb::ProgrammerDeviceName(0));
}

std::vector<std::uint8_t> DataCardFixture::Image(std::size_t size, const usb::CardGeometry_t& g,
                                                 std::uint32_t seed) {
    std::vector<std::uint8_t> image(size);
    std::mt19937 random(seed);
    for (auto& b : image) {
        b = static_cast<std::uint8_t>(random());
    }
    // Both ends are clamped to the size, so a 600-byte image with a table area at 512..1023 gets
    // only bytes 512..599 zeroed.
    const std::size_t from = std::min<std::size_t>(size, g.TableOffset);
    const std::size_t to = std::min<std::size_t>(size, g.TableOffset + g.TableLength);
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(from),
              image.begin() + static_cast<std::ptrdiff_t>(to), 0);
    return image;
}

std::vector<Command_t> DataCardFixture::CommandsOf(std::uint8_t request) const {
    std::vector<Command_t> out;
    for (const auto& c : tap->commands) {
        if (c.request == request) {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace usbtest
