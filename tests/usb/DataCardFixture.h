#pragma once
// Cards on a fresh simulated bench for the card-operation tests: a programmer with a new
// card whose bad block table lists given blocks, a tap on the driver that records the
// programmer commands sent, and small stream helpers.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SimBenchFixture.h"
#include "bin/ostream.h"
#include "glo/Optional.h"
#include "usb/card/DataCard.h"
#include "usb/device/Driver.h"

namespace usbtest {

// One programmer command as sent: the vendor request number and its payload.
struct Command_t {
    std::uint8_t request = 0;
    std::vector<std::uint8_t> payload;
    std::uint64_t number = 0;  // its number among the requests that reached the tap (from 1)

    std::uint8_t Chip() const { return payload.at(0); }
    // The big-endian word at a payload offset (address at 2, length or count at 6).
    std::uint32_t Word(std::size_t at) const;
};

// Passes every request to the simulator and records the vendor requests.
class TapDriver_t : public usb::Driver_t {
public:
    explicit TapDriver_t(std::shared_ptr<usb::Driver_t> inner) : inner_(std::move(inner)) {}
    std::vector<usb::ProgrammerInfo_t> Enumerate() override { return inner_->Enumerate(); }
    std::unique_ptr<usb::DriverHandle_t> Open(const std::string& deviceName,
                                              std::string& detail) override;

    std::vector<Command_t> commands;
    std::atomic<std::uint64_t> requests{0};  // every request, bulk transfers included
    std::uint64_t bulkWrites = 0;
    // Runs after each bulk write with the count so far (for cancelling mid-run).
    std::function<void(std::uint64_t)> afterBulkWrite;
    // Runs after each bulk read with the bytes that came (and may change them), and the
    // last read request sent before it.
    std::function<void(std::uint8_t*, std::uint32_t, const Command_t&)> afterBulkRead;

private:
    std::shared_ptr<usb::Driver_t> inner_;
};

// A growing byte vector as an output stream.
class VectorOut_t : public bin::ostream {
public:
    bin::ostream& seekp(std::uint64_t position) override;
    std::int64_t tellp() override { return static_cast<std::int64_t>(bytes.size()); }
    bin::ostream& write(const bin::byte* data, std::uint32_t n) override;
    std::vector<std::uint8_t> bytes;
};

class DataCardFixture : public SimBenchFixture {
protected:
    void SetUp() override;

    // Programmer 0 with a new card "card" whose table lists `table` (written as a card
    // preparer would) and whose chips have `factoryBad` as bad blocks (default: `table`).
    void MakeCard(std::uint8_t maker, std::uint8_t device, std::uint8_t chips,
                  std::vector<std::uint32_t> table = {},
                  glo::Optional_t<std::uint8_t> reserveByte = {});
    std::unique_ptr<usb::DataCard_t> Open();
    // Random bytes (fixed seed) with the table area of block 0 zero.
    static std::vector<std::uint8_t> Image(std::size_t size, const usb::CardGeometry_t& g,
                                           std::uint32_t seed = 1);
    // Commands of one request number, in order.
    std::vector<Command_t> CommandsOf(std::uint8_t request) const;

    std::shared_ptr<TapDriver_t> tap;
    usb::DataCard_t::RunProgress_t progress;
};

}  // namespace usbtest
