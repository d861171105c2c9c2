// The firmware's command handler built for the host, driven as the USB layer drives it
// (vendor requests, packets on the two bulk endpoints, main-loop polls) against the NAND
// chip model, with the host side following docs/usb-protocol.md.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

extern "C" {
#include "fw_core.h"
#include "host_hal.h"
#include "nand_model.h"
}

namespace {

// bmRequestType for a vendor request from host to device, as in the USB standard. Vendor() treats
// any request of this type as ending the current read stream.
constexpr std::uint8_t kToDevice = 0x40;
constexpr std::uint8_t kFromDevice = 0xC0;
// Request codes of the vendor protocol. 0x84 is absent here, and the malformed-request test sends
// it as an unknown request.
constexpr std::uint8_t kStartRead = 0x81;
constexpr std::uint8_t kGetCardId = 0x82;
constexpr std::uint8_t kEndRead = 0x83;
constexpr std::uint8_t kEraseBlocks = 0x85;
constexpr std::uint8_t kStartWrite = 0x86;
constexpr std::uint8_t kEndWrite = 0x87;
constexpr std::uint8_t kGetDescription = 0x8A;
// What fw_vendor returns when it refuses a request. Vendor() then leaves the answer untouched, and
// the tests compare against it to mean "stalled".
constexpr std::uint8_t kStalled = FW_STALL;

// A chip of the geometry table with the cycles the host sends for it.
struct Chip_t {
    // Used only to name the parameterised stream tests, e.g. "EA_512".
    const char* Name;
    std::uint8_t Device;
    // The three shifts are log2 of byte sizes: the whole chip, one erase block, and one page's
    // data (spare bytes not counted).
    std::uint8_t ChipShift;
    std::uint8_t BlockShift;
    std::uint8_t PageShift;
    // Sent as byte 1 of StartRead/StartWrite payloads; the firmware stalls a request whose count
    // differs, as the malformed cases show.
    std::uint8_t AccessCycles;
    // Sent as byte 1 of EraseBlocks payloads.
    std::uint8_t EraseCycles;
};

// By the shifts: 256-byte data pages, 4096-byte blocks of 16 pages, and 2^21-byte chips of 8192
// pages (512 blocks). The tests call the other two chips' raw pages 528 and 2112 bytes.
constexpr Chip_t kSmall256{"EA", 0xEA, 21, 12, 8, 3, 2};
constexpr Chip_t kSmall512{"E6", 0xE6, 23, 13, 9, 3, 2};
constexpr Chip_t kLarge{"F1", 0xF1, 27, 17, 11, 4, 2};

// The request payloads carry addresses, lengths and counts most significant byte first.
void StoreBE(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// A card in the model, the firmware started on it, and the host's end of the wire.
class Bench_t {
public:
    // The model keeps raw pointers to this object (context) and to programmed_ and bad_, so the
    // bench must stay at its address and those vectors must never be resized after this point. The
    // geometry is set before the page and block counts are asked for, because the counts are
    // derived from it.
    Bench_t(const Chip_t& chip, std::uint8_t chips, std::uint16_t packet, std::uint8_t maker = 0xEC)
        : chip_(chip), packet_(packet) {
        model_.maker = maker;
        model_.device = chip.Device;
        model_.chips = chips;
        model_.chip_shift = chip.ChipShift;
        model_.block_shift = chip.BlockShift;
        model_.page_shift = chip.PageShift;
        programmed_.assign(nand_model_page_count(&model_), 0);
        bad_.assign(nand_model_block_count(&model_), 0);
        model_.page_of = &Bench_t::PageOf;
        model_.context = this;
        model_.programmed = programmed_.data();
        model_.bad = bad_.data();
        // The model is initialised and attached to the host HAL before fw_init, so the firmware's
        // start-up already runs against the chip model. The packet size is the bulk packet size:
        // 512 for high speed, 64 for full speed.
        nand_model_init(&model_);
        host_hal_attach(&model_);
        fw_init(packet);
    }

    // Gives tests the model's fault knobs (stuck, fail_program, program_ticks, read_ticks) and its
    // counters (programs, reads, erases, violations, failed_operations).
    nand_model_t& Model() { return model_; }
    // Bytes a page occupies on the wire and in Page(); the read stream and the write stream both
    // move whole raw pages.
    std::uint32_t Raw() const { return model_.raw; }
    // Addresses and lengths in requests count in data bytes, so page k of a chip has address k *
    // DataSize().
    std::uint32_t DataSize() const { return 1u << chip_.PageShift; }
    std::uint32_t BlockSize() const { return 1u << chip_.BlockShift; }
    // Card page numbers run chip after chip: page p of chip c is card page c * PagesPerChip() + p.
    std::uint32_t PagesPerChip() const { return model_.pages; }
    std::uint16_t Packet() const { return packet_; }
    // Raw bytes of a card page in the model.
    std::uint8_t* Page(std::uint32_t cardPage) {
        std::vector<std::uint8_t>& page = pages_[cardPage];
        if (page.empty()) {
            page.assign(model_.raw, 0xFF);  // never written: erased
        }
        return page.data();
    }
    // The index is a card block, counted chip after chip like pages. Programs and erases in that
    // block fail: the erase test expects an 'f' acknowledgement, and the block keeps its bytes.
    void MarkBad(std::uint32_t cardBlock) { bad_[cardBlock] = 1; }
    // Fills the first 512 pages of every chip with a pattern (the tests stay within them).
    void FillPattern(std::uint32_t seed) {
        // Patterning whole large chips would allocate every page; 512 pages covers every address
        // the tests read.
        const std::uint32_t window = std::min<std::uint32_t>(512, model_.pages);
        for (std::uint32_t c = 0; c < model_.chips; ++c) {
            for (std::uint32_t p = c * model_.pages; p < c * model_.pages + window; ++p) {
                std::uint8_t* page = Page(p);
                for (std::uint32_t i = 0; i < model_.raw; ++i) {
                    // The byte depends on the card page, the offset and the seed, so a page read
                    // from the wrong place or in the wrong order fails the comparison.
                    page[i] = static_cast<std::uint8_t>(
                        ((p * model_.raw + i) * 2654435761u + seed) >> 13);
                }
            }
        }
    }

    // A vendor request; the answer's bytes land in answer. Returns what the firmware returned.
    std::uint8_t Vendor(std::uint8_t type, std::uint8_t request, std::vector<std::uint8_t> data,
                        std::uint16_t length, std::vector<std::uint8_t>* answer = nullptr) {
        // A to-device request (start, end, erase) ends any stream, so stream bytes already taken
        // but not handed out are discarded. A from-device request such as GetCardId leaves them,
        // which lets a test query the card between packets and keep reading.
        if (type == kToDevice) {
            surplus_.clear();  // the stream it belonged to is over
        }
        // The same buffer carries the request's payload in and the answer out. length is passed on
        // independently of data's size, so tests can claim a payload length the data doesn't
        // match.
        std::uint8_t buffer[FW_EP0_SIZE] = {};
        if (!data.empty()) {
            std::memcpy(buffer, data.data(), std::min<std::size_t>(data.size(), sizeof buffer));
        }
        const std::uint8_t r = fw_vendor(type, request, length, buffer);
        // On success r is the number of answer bytes the firmware wrote into the buffer.
        if (answer && r != kStalled) {
            answer->assign(buffer, buffer + r);
        }
        return r;
    }
    // Payload layout of StartRead/StartWrite: chip, cycles, big-endian byte address, big-endian
    // byte length (10 bytes).
    std::uint8_t Start(std::uint8_t request, std::uint8_t chip, std::uint32_t address,
                       std::uint8_t cycles, std::uint32_t length) {
        std::vector<std::uint8_t> p(10);
        p[0] = chip;
        p[1] = cycles;
        StoreBE(&p[2], address);
        StoreBE(&p[6], length);
        return Vendor(kToDevice, request, p, 10);
    }
    // With readFlag false the length goes out with its top bit set; the back-to-back stream test
    // uses this form.
    std::uint8_t StartRead(std::uint8_t chip, std::uint32_t address, bool readFlag = true) {
        return Start(kStartRead, chip, address, chip_.AccessCycles,
                     readFlag ? DataSize() : (DataSize() | 0x80000000u));
    }
    std::uint8_t StartWrite(std::uint8_t chip, std::uint32_t address) {
        return Start(kStartWrite, chip, address, chip_.AccessCycles, DataSize());
    }
    // Payload layout of EraseBlocks: chip, cycles, start address, block count, block size (14
    // bytes). The firmware checks the block size against the chip's, as the malformed cases show.
    std::uint8_t Erase(std::uint8_t chip, std::uint32_t address, std::uint32_t count) {
        std::vector<std::uint8_t> p(14);
        p[0] = chip;
        p[1] = chip_.EraseCycles;
        StoreBE(&p[2], address);
        StoreBE(&p[6], count);
        StoreBE(&p[10], BlockSize());
        return Vendor(kToDevice, kEraseBlocks, p, 14);
    }
    std::uint8_t End(std::uint8_t request) { return Vendor(kToDevice, request, {}, 0); }

    // One bulk IN transfer of length bytes (a multiple of the packet size): packets until it
    // is full or a short packet ends it.
    std::vector<std::uint8_t> Transfer(std::uint32_t length) {
        EXPECT_EQ(length % packet_, 0u);
        std::vector<std::uint8_t> out;
        std::uint8_t packet[HOST_PACKET_MAX];
        int idle = 0;
        while (out.size() < length) {
            const std::int32_t n = host_in_take(packet);
            if (n < 0) {
                if (++idle > 100000) {
                    ADD_FAILURE() << "no packet came";
                    break;
                }
                fw_poll();
                continue;
            }
            idle = 0;
            // The firmware must never send more than the host asked for in one transfer.
            EXPECT_LE(out.size() + static_cast<std::size_t>(n), length) << "overflow";
            out.insert(out.end(), packet, packet + n);
            // As on a USB bulk pipe, a packet shorter than the packet size ends the transfer
            // early.
            if (n < packet_) {
                break;
            }
        }
        return out;
    }
    // Reads n stream bytes as the host does: whole packets asked, the surplus kept.
    std::vector<std::uint8_t> Read(std::uint32_t n) {
        // Only whole packets are asked for, and what is left over is kept for the next call. For
        // example, with 512-byte packets, 100 bytes held and n = 2112: want = 2012, ask = 2048,
        // the surplus becomes 2148 bytes, and 36 remain after this call.
        if (surplus_.size() < n) {
            const std::uint32_t want = n - static_cast<std::uint32_t>(surplus_.size());
            const std::uint32_t ask = (want + packet_ - 1) / packet_ * packet_;
            const std::vector<std::uint8_t> got = Transfer(ask);
            // The read stream must fill every transfer with full packets; a short one means the
            // firmware broke the stream.
            EXPECT_EQ(got.size(), ask) << "a stream ended short";
            surplus_.insert(surplus_.end(), got.begin(), got.end());
        }
        std::vector<std::uint8_t> out(surplus_.begin(), surplus_.begin() + n);
        surplus_.erase(surplus_.begin(), surplus_.begin() + n);
        return out;
    }
    // One bulk OUT transfer split into packets; false when the endpoint halted. accepted is
    // told the offset of each packet the endpoint took, as it takes it.
    bool Write(const std::uint8_t* data, std::size_t length,
               const std::function<void(std::size_t)>& accepted = {}) {
        // Each packet is the packet size except possibly the last, which takes what remains.
        for (std::size_t at = 0; at < length;) {
            const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(packet_, length - at));
            int idle = 0;
            for (;;) {
                // host_out_give returns a negative value when the endpoint is halted, zero when it
                // has no free buffer (so the firmware is polled and the packet retried), and a
                // positive value once the packet is taken.
                const std::int32_t r = host_out_give(data + at, n);
                if (r < 0) {
                    return false;
                }
                if (r > 0) {
                    if (accepted) {
                        accepted(at);
                    }
                    break;
                }
                if (++idle > 100000) {
                    ADD_FAILURE() << "the firmware took no packet";
                    return false;
                }
                fw_poll();
            }
            at += n;
        }
        return true;
    }
    // One acknowledgement: a transfer asked as one packet, answered with 12 bytes.
    std::vector<std::uint8_t> Ack() { return Transfer(packet_); }
    void Poll(int times) {
        for (int i = 0; i < times; ++i) {
            fw_poll();
        }
    }

private:
    // The model's page callback: it turns the context back into the bench so the model reads and
    // writes the same sparse pages the tests see.
    static std::uint8_t* PageOf(void* context, std::uint32_t cardPage) {
        return static_cast<Bench_t*>(context)->Page(cardPage);
    }

    Chip_t chip_;
    std::uint16_t packet_;
    nand_model_t model_{};
    // Card page number to raw page bytes; only pages touched so far exist.
    std::unordered_map<std::uint32_t, std::vector<std::uint8_t>> pages_;
    // One byte per card page, given to the model; the bench itself never reads it.
    std::vector<std::uint8_t> programmed_;
    // One byte per card block; a non-zero entry makes the model fail operations on that block.
    std::vector<std::uint8_t> bad_;
    // Stream bytes taken from the IN endpoint by Read() but not yet returned.
    std::vector<std::uint8_t> surplus_;
};

// Expected acknowledgement: "BlK", a status letter ('e' erased, 'f' failed in these tests), the
// chip, then the block's ordinal within the erase request. An erase starting at block 1
// acknowledges that block as ordinal 0.
std::vector<std::uint8_t> AckBytes(char last, std::uint32_t chip, std::uint32_t ordinal) {
    std::vector<std::uint8_t> a = {'B', 'l', 'K', static_cast<std::uint8_t>(last), 0, 0, 0, 0, 0,
                                   0,   0,   0};
    StoreBE(&a[4], chip);
    StoreBE(&a[8], ordinal);
    return a;
}

// ---- Identification and description -----------------------------------------------------

TEST(FirmwareRequests, CardIdCountsTheChipsThatAnswerLikeChipZero) {
    // Id is maker, device code, number of chips answering like chip 0, then 1.
    struct Case_t {
        std::uint8_t Maker;
        std::uint8_t Chips;
        std::vector<std::uint8_t> Id;
    };
    const Case_t cases[] = {
        {0xEC, 1, {0xEC, 0xE6, 1, 1}},
        {0x98, 2, {0x98, 0xE6, 2, 1}},
        {0x20, 4, {0x20, 0xE6, 4, 1}},
        {0xEC, 0, {0, 0, 0, 0}},  // no card: every chip enable reads 0xFF
    };
    for (const Case_t& c : cases) {
        // The bench needs at least one chip to size its page and block tables. The "no card" case
        // then sets the model's chip count to 0 afterwards, so every chip enable answers 0xFF.
        Bench_t bench(kSmall512, c.Chips == 0 ? 1 : c.Chips, 512, c.Maker);
        bench.Model().chips = c.Chips;
        std::vector<std::uint8_t> id;
        EXPECT_EQ(bench.Vendor(kFromDevice, kGetCardId, {}, 4, &id), 4);
        EXPECT_EQ(id, c.Id) << int{c.Chips} << " chips";
        EXPECT_EQ(bench.Model().violations, 0u);
    }
}

TEST(FirmwareRequests, DescriptionNamesTheSpeedAndTheVersion) {
    // 512-byte packets mean a high-speed bus and 64-byte packets a full-speed one; only the
    // high-speed answer names "HS Card Programmer".
    for (const std::uint16_t packet : {512, 64}) {
        Bench_t bench(kSmall512, 1, packet);
        std::vector<std::uint8_t> text;
        ASSERT_EQ(bench.Vendor(kFromDevice, kGetDescription, {}, 64, &text), 64);
        // Reads up to the first zero byte; the answer is zero-padded, as the last check confirms.
        const std::string s(reinterpret_cast<const char*>(text.data()));
        EXPECT_EQ(s.find("HS Card Programmer") != std::string::npos, packet == 512) << s;
        EXPECT_NE(s.find(" Software Version 1.0"), std::string::npos) << s;
        EXPECT_EQ(text.back(), 0);  // zero-padded to the length asked
    }
}

TEST(FirmwareRequests, MalformedRequestsAreRefusedAndLeaveTheFirmwareUsable) {
    Bench_t bench(kSmall512, 2, 512);
    // chipEnd is the byte address one past the last page of a chip.
    const std::uint32_t d = bench.DataSize();
    const std::uint32_t chipEnd = bench.PagesPerChip() * d;
    struct Case_t {
        const char* What;
        std::uint8_t Type;
        std::uint8_t Request;
        std::vector<std::uint8_t> Data;
        std::uint16_t Length;
    };
    auto start = [](std::uint8_t chip, std::uint8_t cycles, std::uint32_t address,
                    std::uint32_t length) {
        std::vector<std::uint8_t> p(10);
        p[0] = chip;
        p[1] = cycles;
        StoreBE(&p[2], address);
        StoreBE(&p[6], length);
        return p;
    };
    auto erase = [](std::uint8_t chip, std::uint8_t cycles, std::uint32_t address,
                    std::uint32_t count, std::uint32_t blockSize) {
        std::vector<std::uint8_t> p(14);
        p[0] = chip;
        p[1] = cycles;
        StoreBE(&p[2], address);
        StoreBE(&p[6], count);
        StoreBE(&p[10], blockSize);
        return p;
    };
    const std::uint32_t block = bench.BlockSize();
    // Erase blocks per chip, e.g. 8192 * 512 / 8192 = 512 for E6.
    const std::uint32_t blocks = bench.PagesPerChip() * d / block;
    // Each case breaks exactly one rule: direction, length, alignment, page length, cycles, range,
    // chip number or payload. The last two start at block 1, so a count of `blocks` runs one block
    // past the end, and 0xFFFFFFFF would wrap a 32-bit block count.
    const Case_t cases[] = {
        {"unknown request", kToDevice, 0x84, {}, 0},
        {"GetCardId sent to the device", kToDevice, kGetCardId, {}, 4},
        {"StartRead asked from the device", kFromDevice, kStartRead, start(0, 3, 0, d), 10},
        {"GetCardId of 8 bytes", kFromDevice, kGetCardId, {}, 8},
        {"StartRead payload of 9 bytes", kToDevice, kStartRead, start(0, 3, 0, d), 9},
        {"StartRead misaligned", kToDevice, kStartRead, start(0, 3, d / 2, d), 10},
        {"StartRead wrong page length", kToDevice, kStartRead, start(0, 3, 0, 2048), 10},
        {"StartRead wrong cycles", kToDevice, kStartRead, start(0, 4, 0, d), 10},
        {"StartRead past the chip's end", kToDevice, kStartRead, start(0, 3, chipEnd, d), 10},
        {"StartRead on a chip the card lacks", kToDevice, kStartRead, start(2, 3, 0, d), 10},
        {"StartWrite beyond the chip limit", kToDevice, kStartWrite, start(200, 3, 0, d), 10},
        {"EndRead with a payload", kToDevice, kEndRead, {1}, 1},
        {"EraseBlocks payload of 10", kToDevice, kEraseBlocks, erase(0, 2, 0, 1, block), 10},
        {"EraseBlocks wrong block size", kToDevice, kEraseBlocks, erase(0, 2, 0, 1, block / 2), 14},
        {"EraseBlocks misaligned", kToDevice, kEraseBlocks, erase(0, 2, block / 2, 1, block), 14},
        {"EraseBlocks wrong cycles", kToDevice, kEraseBlocks, erase(0, 3, 0, 1, block), 14},
        {"EraseBlocks past the chip's end", kToDevice, kEraseBlocks,
         erase(0, 2, block, blocks, block), 14},
        {"EraseBlocks count wrapping", kToDevice, kEraseBlocks,
         erase(0, 2, block, 0xFFFFFFFFu, block), 14},
    };
    for (const Case_t& c : cases) {
        EXPECT_EQ(bench.Vendor(c.Type, c.Request, c.Data, c.Length), kStalled) << c.What;
    }
    // A refused erase must not touch the chip.
    EXPECT_EQ(bench.Model().erases, 0u);
    EXPECT_EQ(bench.Model().violations, 0u);
    // Erasing nothing is answered; no acknowledgement follows.
    EXPECT_EQ(bench.Erase(0, 0, 0), 0);
    bench.Poll(10);
    std::uint8_t packet[HOST_PACKET_MAX];
    // host_in_take returns a negative value when the IN endpoint holds no packet.
    EXPECT_LT(host_in_take(packet), 0);
    // And a good request still works.
    ASSERT_EQ(bench.StartRead(1, d), 0);
    EXPECT_EQ(bench.Read(bench.Raw()),
              std::vector<std::uint8_t>(bench.Page(bench.PagesPerChip() + 1),
                                        bench.Page(bench.PagesPerChip() + 1) + bench.Raw()));
}

// ---- The read stream ----------------------------------------------------------------------

struct StreamCase_t {
    Chip_t Chip;
    std::uint16_t Packet;
};

class FirmwareStream : public ::testing::TestWithParam<StreamCase_t> {};

TEST_P(FirmwareStream, ReadsPagesBackToBackInFullPacketsOnly) {
    const StreamCase_t& c = GetParam();
    const std::uint8_t chips = 2;
    Bench_t bench(c.Chip, chips, c.Packet);
    bench.FillPattern(7);
    const std::uint32_t raw = bench.Raw();
    const std::uint32_t first = 3;
    // Loads as the host reads them: 65,472 bytes, then one raw page, then 5 raw pages.
    const std::uint32_t loads[] = {65472 / raw * raw, raw, 5 * raw};
    ASSERT_EQ(bench.StartRead(chips - 1, first * bench.DataSize(), false), 0);
    // Card page number of page `first` on the last chip.
    std::uint32_t page = (chips - 1) * bench.PagesPerChip() + first;
    for (const std::uint32_t load : loads) {
        const std::vector<std::uint8_t> got = bench.Read(load);
        // page keeps counting across loads, so the stream must continue without a gap or repeat
        // between transfers.
        for (std::uint32_t i = 0; i < load / raw; ++i, ++page) {
            ASSERT_EQ(0, std::memcmp(got.data() + i * raw, bench.Page(page), raw))
                << "page " << page << " of load " << load;
        }
    }
    EXPECT_EQ(bench.End(kEndRead), 0);
    // A new stream starts afresh: nothing of the old one is left in the pipe.
    ASSERT_EQ(bench.StartRead(0, 0), 0);
    EXPECT_EQ(0, std::memcmp(bench.Read(raw).data(), bench.Page(0), raw));
    EXPECT_EQ(bench.Model().violations, 0u);
}

TEST_P(FirmwareStream, WritesWholePagesFromTransfersOfAnyLength) {
    const StreamCase_t& c = GetParam();
    Bench_t bench(c.Chip, 1, c.Packet);
    const std::uint32_t raw = bench.Raw();
    const std::uint32_t pages = 40;
    std::vector<std::uint8_t> data(pages * raw);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    // Pages per block, e.g. 8192 / 512 = 16 for E6, so writing starts at block 1's first page.
    const std::uint32_t firstPage = bench.BlockSize() / bench.DataSize();  // block 1
    ASSERT_EQ(bench.StartWrite(0, firstPage * bench.DataSize()), 0);
    // Transfers of 1, 7 and then the rest of the pages: packet ends fall anywhere in a page.
    ASSERT_TRUE(bench.Write(data.data(), raw));
    ASSERT_TRUE(bench.Write(data.data() + raw, 7 * raw));
    ASSERT_TRUE(bench.Write(data.data() + 8 * raw, (pages - 8) * raw));
    // EndWrite programs what the endpoint still holds before it answers.
    EXPECT_EQ(bench.End(kEndWrite), 0);
    // One program per page, and no more.
    EXPECT_EQ(bench.Model().programs, pages);
    for (std::uint32_t p = 0; p < pages; ++p) {
        ASSERT_EQ(0, std::memcmp(bench.Page(firstPage + p), data.data() + p * raw, raw))
            << "page " << p;
    }
    EXPECT_EQ(bench.Model().violations, 0u);
}

// Every chip at both bus speeds; each case's name is the chip name and packet size, e.g. "F1_64".
INSTANTIATE_TEST_SUITE_P(
    Chips, FirmwareStream,
    ::testing::Values(StreamCase_t{kSmall256, 512}, StreamCase_t{kSmall256, 64},
                      StreamCase_t{kSmall512, 512}, StreamCase_t{kSmall512, 64},
                      StreamCase_t{kLarge, 512}, StreamCase_t{kLarge, 64}),
    [](const auto& p) {
        return std::string(p.param.Chip.Name) + "_" + std::to_string(p.param.Packet);
    });

TEST(FirmwareRead, PagesPastTheChipsEndReadErasedAndRequestsBetweenPacketsChangeNothing) {
    Bench_t bench(kSmall256, 2, 64);
    const std::uint32_t raw = bench.Raw();
    // The last two pages of chip 0 hold a pattern; the stream then runs two pages past the chip's
    // end, which must read as erased bytes.
    const std::uint32_t last = bench.PagesPerChip() - 1;
    for (const std::uint32_t p : {last - 1, last}) {
        for (std::uint32_t i = 0; i < raw; ++i) {
            bench.Page(p)[i] = static_cast<std::uint8_t>(p + i * 3);
        }
    }
    ASSERT_EQ(bench.StartRead(0, (last - 1) * bench.DataSize()), 0);
    // Half a page taken, so the GetCardId request below comes between packets of one page.
    const std::vector<std::uint8_t> one = bench.Read(raw / 2);
    // Between packets, while the chip reads the next page ahead.
    std::vector<std::uint8_t> id;
    ASSERT_EQ(bench.Vendor(kFromDevice, kGetCardId, {}, 4, &id), 4);
    EXPECT_EQ(id, (std::vector<std::uint8_t>{0xEC, kSmall256.Device, 2, 1}));
    // The rest of the four pages: the remaining half page plus three more.
    const std::vector<std::uint8_t> rest = bench.Read(raw / 2 + 3 * raw);
    std::vector<std::uint8_t> got = one;
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(0, std::memcmp(got.data(), bench.Page(last - 1), raw));
    EXPECT_EQ(0, std::memcmp(got.data() + raw, bench.Page(last), raw));
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin() + 2 * raw, got.end()),
              std::vector<std::uint8_t>(2 * raw, 0xFF));
    EXPECT_EQ(bench.Model().violations, 0u);
}

// ---- Writes that fail ---------------------------------------------------------------------

TEST(FirmwareWrite, AFailedProgramHaltsThePipeAndRefusesEndWrite) {
    Bench_t bench(kSmall512, 1, 512);
    const std::uint32_t raw = bench.Raw();
    // Pages per block, e.g. 16 for E6; block 2 is bad.
    const std::uint32_t perBlock = bench.BlockSize() / bench.DataSize();
    bench.MarkBad(2);
    std::vector<std::uint8_t> data(perBlock * 2 * raw, 0x5A);
    ASSERT_EQ(bench.StartWrite(0, perBlock * bench.DataSize()), 0);  // block 1, then 2
    // The data covers blocks 1 and 2. The first program in block 2 fails, and the firmware halts
    // the OUT pipe before the whole transfer is taken.
    EXPECT_FALSE(bench.Write(data.data(), data.size())) << "the pipe halts at block 2";
    EXPECT_TRUE(host_out_halted());
    host_out_clear_halt();  // clearing the halt and sending on changes nothing
    // After the halt is cleared, packets are accepted again, but the failure stays pending until
    // EndWrite reports it.
    EXPECT_TRUE(bench.Write(data.data(), raw));
    EXPECT_EQ(bench.End(kEndWrite), kStalled);
    EXPECT_EQ(bench.Model().failed_operations, 1u);
    // All pages of block 1 plus the one failing page of block 2; nothing is programmed after the
    // failure.
    EXPECT_EQ(bench.Model().programs, perBlock + 1);
    // The failure is told once; the firmware then works as before.
    ASSERT_EQ(bench.StartRead(0, 0), 0);
    EXPECT_EQ(bench.End(kEndRead), 0);
    EXPECT_EQ(bench.Model().violations, 0u);
}

TEST(FirmwareWrite, AFailureFoundWhileEndWriteProgramsIsToldByEndWrite) {
    for (const bool stuck : {false, true}) {
        Bench_t bench(kSmall256, 1, 512);
        // Both ways a program can fail: a failed status after it completes, or a chip that never
        // leaves busy.
        bench.Model().fail_program = !stuck;
        bench.Model().stuck = stuck;
        std::vector<std::uint8_t> data(bench.Raw(), 0x11);
        ASSERT_EQ(bench.StartWrite(0, 0), 0);
        // The packets sit in the endpoint unseen by the main loop when EndWrite comes.
        ASSERT_EQ(host_out_give(data.data(), 200), 1);
        ASSERT_EQ(host_out_give(data.data() + 200, static_cast<std::uint16_t>(data.size() - 200)),
                  1);
        EXPECT_EQ(bench.End(kEndWrite), kStalled) << (stuck ? "stuck busy" : "status fail");
        EXPECT_EQ(bench.Model().programs, 1u);
    }
}

TEST(FirmwareWrite, APartPageAtTheEndIsDroppedNotProgrammed) {
    Bench_t bench(kSmall512, 1, 64);
    // One and a half raw pages: the half page is still buffered when EndWrite comes.
    std::vector<std::uint8_t> data(bench.Raw() * 3 / 2, 0x33);
    ASSERT_EQ(bench.StartWrite(0, 0), 0);
    ASSERT_TRUE(bench.Write(data.data(), data.size()));
    EXPECT_EQ(bench.End(kEndWrite), 0);
    EXPECT_EQ(bench.Model().programs, 1u);
    // Page 1 was never programmed, so it still reads erased.
    EXPECT_EQ(bench.Page(1)[0], 0xFF);
    EXPECT_EQ(bench.Model().violations, 0u);
}

// ---- The bus and the chip at once --------------------------------------------------------

// Virtual time: a tick stands for a microsecond, the bus moves Rate bytes a millisecond, and
// the chip is busy for Busy ticks a page (a program when writing, a read when reading).
struct OverlapCase_t {
    const char* What;
    Chip_t Chip;
    std::uint16_t Packet;
    // Bus bytes per millisecond, so one raw page takes raw * 1000 / Rate ticks on the bus.
    std::uint32_t Rate;
    // Model ticks for one page program (write tests) or one page read (read tests).
    std::uint16_t Busy;
};

// With 2112-byte pages, 20000 bytes/ms gives 105.6 ticks of bus time, slower than a 60-tick chip
// and faster than a 200-tick one. 528-byte pages take 26.4 ticks, and full speed at 1000 bytes/ms
// takes 2112 ticks.
const OverlapCase_t kOverlapCases[] = {
    {"2112-byte pages at high speed, the chip slower", kLarge, 512, 20000, 200},
    {"2112-byte pages at high speed, the bus slower", kLarge, 512, 20000, 60},
    {"528-byte pages at high speed, the chip slower", kSmall512, 512, 20000, 200},
    {"2112-byte pages at full speed, the bus slower", kLarge, 64, 1000, 200},
};

constexpr std::uint32_t kOverlapPages = 64;

// A stream of n pages with the bus and the chip taking turns would cost n (busy + transfer);
// working at once it costs n max(busy, transfer), plus the smaller of the two for the first
// page's transfer or the last page's program, which nothing overlaps. tickSlack is for the
// rounding of the bus time and the firmware's polls.
void ExpectOverlapped(double ticks, const OverlapCase_t& c, std::uint32_t raw) {
    // For the first case: transfer = 2112 * 1000 / 20000 = 105.6 and busy = 200. The bounds are
    // then 64 * 200 = 12800 ≤ ticks ≤ 12905.6 + 128, against 19558.4 if the two took turns.
    const double transfer = raw * 1000.0 / c.Rate;
    const double busy = c.Busy;
    const double floor = kOverlapPages * std::max(busy, transfer) + std::min(busy, transfer);
    const double tickSlack = 2.0 * kOverlapPages;
    EXPECT_GE(ticks, kOverlapPages * std::max(busy, transfer));
    EXPECT_LE(ticks, floor + tickSlack)
        << "taking turns would cost " << kOverlapPages * (busy + transfer);
}

TEST(FirmwareOverlap, APagesPacketsArriveWhileTheChipProgramsThePageBefore) {
    for (const OverlapCase_t& c : kOverlapCases) {
        SCOPED_TRACE(c.What);
        Bench_t bench(c.Chip, 1, c.Packet);
        // Program time and bus rate are set before the stream starts; host_now counts the same
        // virtual ticks.
        bench.Model().program_ticks = c.Busy;
        host_hal_set_bus(c.Rate);
        const std::uint32_t raw = bench.Raw();
        std::vector<std::uint8_t> data(kOverlapPages * raw);
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<std::uint8_t>(i * 13 + i / 509);
        }
        // Per page: a packet of it was taken while the chip still programmed a page before it
        // (page k-1; with pages shorter than the endpoint's two packets, k-2 already).
        std::vector<bool> overlapped(kOverlapPages, false);
        const std::uint32_t start = host_now();
        ASSERT_EQ(bench.StartWrite(0, 0), 0);
        // The callback runs as each packet is taken. The overlap test depends on seeing the
        // model's state at that moment.
        ASSERT_TRUE(bench.Write(data.data(), data.size(), [&](std::size_t at) {
            const std::size_t page = at / raw;
            // The chip being busy while fewer programs than this page's index have started means
            // it is still programming an earlier page.
            if (!nand_model_ready(&bench.Model()) && bench.Model().programs <= page) {
                overlapped[page] = true;
            }
        }));
        ASSERT_EQ(bench.End(kEndWrite), 0);
        const std::uint32_t ticks = host_now() - start;
        // The last page's program has finished by the time EndWrite answers.
        EXPECT_TRUE(nand_model_ready(&bench.Model())) << "EndWrite waits for the last program";
        for (std::uint32_t k = 2; k < kOverlapPages;
             ++k) {  // page 1 may come before page 0 is whole
            EXPECT_TRUE(overlapped[k]) << "page " << k;
        }
        ExpectOverlapped(ticks, c, raw);
        RecordProperty(c.What, std::to_string(ticks));
        for (std::uint32_t p = 0; p < kOverlapPages; ++p) {
            ASSERT_EQ(0, std::memcmp(bench.Page(p), data.data() + p * raw, raw)) << "page " << p;
        }
        EXPECT_EQ(bench.Model().violations, 0u);
    }
}

TEST(FirmwareOverlap, TheChipReadsTheNextPageWhileTheHostTakesThisOne) {
    for (const OverlapCase_t& c : kOverlapCases) {
        SCOPED_TRACE(c.What);
        Bench_t bench(c.Chip, 1, c.Packet);
        bench.FillPattern(11);
        // Read time per page, so the firmware's read-ahead can be measured against the bus.
        bench.Model().read_ticks = c.Busy;
        host_hal_set_bus(c.Rate);
        const std::uint32_t raw = bench.Raw();
        const std::uint32_t start = host_now();
        ASSERT_EQ(bench.StartRead(0, 0), 0);
        std::vector<std::uint8_t> got;
        std::uint8_t packet[HOST_PACKET_MAX];
        // The loop does its own polling instead of using Read() so it can check the read count
        // after every packet.
        for (int idle = 0; got.size() < kOverlapPages * raw && idle < 100000;) {
            const std::int32_t n = host_in_take(packet);
            if (n < 0) {
                fw_poll();
                ++idle;
                continue;
            }
            idle = 0;
            got.insert(got.end(), packet, packet + n);
            // The chip has read the pages of what the host and the endpoint hold, and one more.
            ASSERT_LE(bench.Model().reads, (got.size() + 2 * c.Packet + raw - 1) / raw + 1);
        }
        const std::uint32_t ticks = host_now() - start;
        ASSERT_GE(got.size(), kOverlapPages * raw);
        for (std::uint32_t p = 0; p < kOverlapPages; ++p) {
            ASSERT_EQ(0, std::memcmp(got.data() + p * raw, bench.Page(p), raw)) << "page " << p;
        }
        ExpectOverlapped(ticks, c, raw);
        RecordProperty(c.What, std::to_string(ticks));
        // EndRead leaves the chip at rest and the stream reads nothing more.
        ASSERT_EQ(bench.End(kEndRead), 0);
        EXPECT_TRUE(nand_model_ready(&bench.Model()));
        // No reads happen after EndRead, so nothing reads ahead once the stream ends.
        const std::uint32_t reads = bench.Model().reads;
        bench.Poll(100);
        EXPECT_EQ(bench.Model().reads, reads);
        EXPECT_EQ(bench.Model().violations, 0u);
    }
}

TEST(FirmwareOverlap, AProgramStillRunningWhenTheStreamEndsIsWaitedForAndItsFailureTold) {
    struct Case_t {
        const char* What;
        // The request that ends the write stream while the fourth page still programs; the flag is
        // whether that program fails.
        std::function<std::uint8_t(Bench_t&, bool)> End;
    };
    const Case_t cases[] = {
        {"EndWrite", [](Bench_t& b, bool) { return b.End(kEndWrite); }},
        {"StartRead", [](Bench_t& b, bool) { return b.StartRead(0, 0); }},
        {"EraseBlocks", [](Bench_t& b, bool) { return b.Erase(0, 8 * b.BlockSize(), 1); }},
        {"GetCardId, then EndWrite",
         [](Bench_t& b, bool) {
             std::vector<std::uint8_t> id;
             EXPECT_EQ(b.Vendor(kFromDevice, kGetCardId, {}, 4, &id), 4);
             EXPECT_EQ(id, (std::vector<std::uint8_t>{0xEC, kLarge.Device, 1, 1}));
             return b.End(kEndWrite);
         }},
        {"the main loop, then EndWrite",
         [](Bench_t& b, bool fail) {
             // Enough polls for the main loop to see the program finish. A failure then halts the
             // pipe at once, and EndWrite still reports it.
             b.Poll(1000);  // finds the chip ready with no packet waiting
             EXPECT_EQ(host_out_halted() != 0, fail) << "the pipe halts at once";
             return b.End(kEndWrite);
         }},
    };
    for (const Case_t& c : cases) {
        for (const bool fail : {false, true}) {
            SCOPED_TRACE(std::string(c.What) + (fail ? ", last program fails" : ""));
            Bench_t bench(kLarge, 1, 512);
            bench.Model().program_ticks = 200;
            host_hal_set_bus(20000);
            const std::uint32_t raw = bench.Raw();
            std::vector<std::uint8_t> data(4 * raw);
            for (std::size_t i = 0; i < data.size(); ++i) {
                data[i] = static_cast<std::uint8_t>(i * 5 + 1);
            }
            ASSERT_EQ(bench.StartWrite(0, 0), 0);
            ASSERT_TRUE(bench.Write(data.data(), 3 * raw));
            // Two polls move the third page from the endpoint into the chip, before the failure
            // knob is set, so only the fourth program can fail.
            bench.Poll(2);  // the third page goes into the chip
            bench.Model().fail_program = fail;
            ASSERT_TRUE(bench.Write(data.data() + 3 * raw, raw));
            bench.Poll(2);  // and so does the fourth
            ASSERT_EQ(bench.Model().programs, 4u);
            ASSERT_FALSE(nand_model_ready(&bench.Model())) << "the request finds it programming";
            // Every one of these requests must wait for the running program and stall if it
            // failed.
            EXPECT_EQ(c.End(bench, fail), fail ? kStalled : 0);
            // The failed fourth page isn't checked; the first three must hold their data either
            // way.
            for (std::uint32_t p = 0; p < (fail ? 3u : 4u); ++p) {
                EXPECT_EQ(0, std::memcmp(bench.Page(p), data.data() + p * raw, raw)) << p;
            }
            EXPECT_EQ(bench.Model().violations, 0u);
        }
    }
}

// ---- Erasing ------------------------------------------------------------------------------

TEST(FirmwareErase, AWholeChipIsOneRequestAndOneAcknowledgementPerBlockInOrder) {
    Bench_t bench(kSmall256, 2, 512);
    bench.FillPattern(1);
    // E.g. 8192 * 256 / 4096 = 512 blocks per chip for EA. The bad block 17 of chip 1 is card
    // block blocks + 17.
    const std::uint32_t blocks = bench.PagesPerChip() * bench.DataSize() / bench.BlockSize();
    const std::uint32_t perBlock = bench.BlockSize() / bench.DataSize();
    bench.MarkBad(blocks + 17);  // chip 1, block 17
    ASSERT_EQ(bench.Erase(1, 0, blocks), 0);
    // The erase runs after the request is answered, one block at a time, from the main loop.
    EXPECT_EQ(bench.Model().erases, 0u) << "the request is answered before any block";
    for (std::uint32_t i = 0; i < blocks; ++i) {
        // Acknowledgements come in block order with the ordinal counting from the request's first
        // block; each Ack() call polls the firmware until one arrives.
        ASSERT_EQ(bench.Ack(), AckBytes(i == 17 ? 'f' : 'e', 1, i)) << "block " << i;
    }
    EXPECT_EQ(bench.Model().erases, blocks);
    // The first page of block 16, just below the bad block, must now read erased.
    EXPECT_EQ(bench.Page((blocks + 16) * perBlock)[0], 0xFF);
    EXPECT_NE(bench.Page((blocks + 17) * perBlock)[5], 0xFF) << "the bad block keeps its bytes";
    EXPECT_NE(bench.Page(0)[5], 0xFF) << "chip 0 is untouched";
    // The erase is over: the next stream starts with page data, not an acknowledgement.
    ASSERT_EQ(bench.StartRead(1, 0), 0);
    EXPECT_EQ(bench.Read(bench.Raw()), std::vector<std::uint8_t>(bench.Raw(), 0xFF));
    EXPECT_EQ(bench.Model().violations, 0u);
}

TEST(FirmwareErase, GoesAtTheHostsPaceAndStopsAtTheNextRequest) {
    Bench_t bench(kSmall512, 1, 512);
    bench.FillPattern(9);
    // Ten blocks starting at block 1.
    ASSERT_EQ(bench.Erase(0, bench.BlockSize(), 10), 0);
    bench.Poll(1000);
    // With no acknowledgement taken, the erase stops after two blocks. Each block needs a free IN
    // buffer for its acknowledgement.
    EXPECT_EQ(bench.Model().erases, 2u) << "one block per free buffer for its acknowledgement";
    // The first acknowledgement names ordinal 0 even though the erase began at block 1.
    EXPECT_EQ(bench.Ack(), AckBytes('e', 0, 0));
    bench.Poll(1000);
    EXPECT_EQ(bench.Model().erases, 3u);
    // A new to-device request abandons the rest of the erase, and its pending acknowledgements are
    // not sent ahead of the page data.
    ASSERT_EQ(bench.StartRead(0, 0), 0);  // stops the erase and drops its acknowledgements
    bench.Poll(1000);
    EXPECT_EQ(bench.Model().erases, 3u);
    EXPECT_EQ(0, std::memcmp(bench.Read(bench.Raw()).data(), bench.Page(0), bench.Raw()));
    EXPECT_EQ(bench.Model().violations, 0u);
}

TEST(FirmwareErase, AChipThatStaysBusyFailsTheBlock) {
    Bench_t bench(kLarge, 1, 64);
    // The chip never leaves busy, so the block's erase can't complete and its acknowledgement
    // reports failure.
    bench.Model().stuck = 1;
    ASSERT_EQ(bench.Erase(0, 0, 1), 0);
    EXPECT_EQ(bench.Ack(), AckBytes('f', 0, 0));
}

// ---- Bus reset ----------------------------------------------------------------------------

TEST(FirmwareReset, EndsTheStreamEmptiesThePipesAndClearsAFailure) {
    // The failure already halted the pipe, or the failing program still runs at the reset.
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "program running" : "pipe halted");
        Bench_t bench(kSmall512, 1, 512);
        bench.Model().program_ticks = 200;
        bench.MarkBad(0);
        std::vector<std::uint8_t> data(bench.Raw(), 0);
        ASSERT_EQ(bench.StartWrite(0, 0), 0);
        ASSERT_TRUE(bench.Write(data.data(), data.size()));
        // 1000 polls let the program finish and the failure halt the pipe. Two polls leave it
        // still programming.
        bench.Poll(running ? 2 : 1000);  // the main loop reads the status once the chip is ready
        ASSERT_EQ(host_out_halted() != 0, !running);
        ASSERT_EQ(nand_model_ready(&bench.Model()) != 0, !running);
        host_bus_reset(512);
        EXPECT_TRUE(nand_model_ready(&bench.Model())) << "the reset waits for the chip";
        EXPECT_FALSE(host_out_halted());
        // After the reset, EndWrite answers normally, so the pending failure was cleared.
        EXPECT_EQ(bench.End(kEndWrite), 0) << "the failure went with the reset";
        EXPECT_EQ(bench.Model().violations, 0u);
    }
    Bench_t bench(kSmall512, 1, 512);
    bench.FillPattern(5);
    // A reset with a 64-byte packet size switches the firmware to full speed.
    host_bus_reset(64);  // and the speed is now full speed
    ASSERT_EQ(bench.StartRead(0, bench.DataSize()), 0);
    bench.Poll(5);
    std::uint8_t packet[HOST_PACKET_MAX];
    // At full speed the first stream packet is 64 bytes.
    EXPECT_EQ(host_in_take(packet), 64);
    host_bus_reset(512);
    bench.Poll(5);
    // A reset ends the read stream; nothing more is queued on the IN endpoint.
    EXPECT_LT(host_in_take(packet), 0) << "no stream after a reset";
    std::vector<std::uint8_t> text;
    ASSERT_EQ(bench.Vendor(kFromDevice, kGetDescription, {}, 64, &text), 64);
    // After a reset back to 512-byte packets, the description names the high-speed programmer
    // again.
    EXPECT_NE(std::string(reinterpret_cast<const char*>(text.data())).find("HS"),
              std::string::npos);
    EXPECT_EQ(bench.Model().violations, 0u);
}

}  // namespace
