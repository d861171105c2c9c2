// cardsim: makes and inspects the simulated programmers and their cards on the bench that
// CARDWRIGHT_BENCH names (default: the per-user bench under the XDG data folder).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CmdImage.h"
#include "bin/ofstream.h"
#include "usb/CardGeometry.h"
#include "usb/EzUsbDevice.h"
#include "usb/Programmers.h"
#include "usb/sim/Bench.h"
#include "usb/sim/CardFile.h"
#include "usb/sim/InitialTable.h"

namespace {

using usb::sim::Bench_t;
using usb::sim::CardFile_t;
using Args_t = std::vector<std::string>;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

struct UsageError_t {
    std::string why;
};

struct Failure_t {
    std::string why;
};

const char kUsageText[] =
    "usage: cardsim COMMAND [ARGS...]\n"
    "\n"
    "Commands (the bench is $CARDWRIGHT_BENCH or ~/.local/share/cardwright/bench):\n"
    "  init [--empty]                          make the bench (default: programmer 0 with a card)\n"
    "  create CARD --id MAKER:DEVICE [--chips N] [--bad B1,B2,...] [--table-block N|none]\n"
    "                                          make a blank card (hexadecimal codes, decimal "
    "blocks)\n"
    "  attach N [--description TEXT]           attach programmer N (0..31)\n"
    "  detach N                                detach programmer N\n"
    "  insert N CARD                           put CARD into programmer N\n"
    "  eject N                                 take the card out of programmer N\n"
    "  fault N [--read-disturb RATE] [--seed S] [--hang-after N] [--vanish-after N]\n"
    "          [--power-cut-after N] [--power-cut-point F]\n"
    "          [--fail-request N [--fail-error CODE]] [--clear]\n"
    "                                          set or clear the faults of programmer N\n"
    "  timing N on|off [--read-us U] [--program-us U] [--erase-us U] [--transfer-kbps K]\n"
    "                                          switch the timing model of programmer N\n"
    "  flip CARD --page P --bit K              toggle bit K of raw page P (data area first)\n"
    "  show [CARD] [--blocks]                  the bench, or one card with counters and "
    "violations\n"
    "  export-raw CARD OUT                     every raw page of every chip in physical order\n";

// Options after the positional arguments: --name value pairs and lone flags.
struct Options_t {
    Args_t positional;
    std::map<std::string, std::string> values;
    std::map<std::string, bool> flags;
};

Options_t ParseOptions(const Args_t& args, const std::vector<std::string>& valued,
                       const std::vector<std::string>& lone) {
    Options_t o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("--", 0) != 0) {
            o.positional.push_back(a);
            continue;
        }
        if (std::find(valued.begin(), valued.end(), a) != valued.end()) {
            if (i + 1 >= args.size()) {
                throw UsageError_t{a + " needs a value"};
            }
            o.values[a] = args[++i];
        } else if (std::find(lone.begin(), lone.end(), a) != lone.end()) {
            o.flags[a] = true;
        } else {
            throw UsageError_t{"unknown option " + a};
        }
    }
    return o;
}

std::uint64_t ParseNumber(const std::string& text, int base, std::uint64_t max,
                          const std::string& what) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, base);
    if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-' || text[0] == '+' || v > max) {
        throw UsageError_t{"bad " + what + ": '" + text + "'"};
    }
    return v;
}

unsigned ProgrammerArg(const std::string& text) {
    return static_cast<unsigned>(
        ParseNumber(text, 10, usb::kMaxProgrammers - 1, "programmer number"));
}

void Need(const Options_t& o, std::size_t count, const char* what) {
    if (o.positional.size() != count) {
        throw UsageError_t{std::string("expected ") + what};
    }
}

// The exclusive use of programmer n while this command changes it.
void LockProgrammer(const Bench_t& bench, unsigned n, usb::sim::ProgrammerLock_t& lock) {
    long holder = 0;
    if (!lock.TryLock(bench.LockPath(n), holder)) {
        throw Failure_t{"programmer " + std::to_string(n) + " is in use by another process" +
                        (holder > 0 ? " (process " + std::to_string(holder) + ")" : "")};
    }
}

std::string Hex(unsigned v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", v);
    return text;
}

int Init(const Args_t& args) {
    const auto o = ParseOptions(args, {}, {"--empty"});
    Need(o, 0, "no arguments");
    Bench_t bench(usb::sim::DefaultBenchFolder());
    struct stat st {};
    if (::stat(bench.Folder().c_str(), &st) == 0) {
        std::printf("%s exists\n", bench.Folder().c_str());
        return kOk;
    }
    if (o.flags.count("--empty")) {
        bench.MakeFolder();
    } else {
        bench.EnsureExists();
    }
    std::printf("%s made\n", bench.Folder().c_str());
    return kOk;
}

int Create(const Bench_t& bench, const Args_t& args) {
    const auto o = ParseOptions(args, {"--id", "--chips", "--bad", "--table-block"}, {});
    Need(o, 1, "CARD");
    const auto id = o.values.find("--id");
    if (id == o.values.end()) {
        throw UsageError_t{"--id MAKER:DEVICE is required"};
    }
    const auto colon = id->second.find(':');
    if (colon == std::string::npos) {
        throw UsageError_t{"--id takes MAKER:DEVICE in hexadecimal, e.g. 98:75"};
    }
    const auto maker =
        static_cast<std::uint8_t>(ParseNumber(id->second.substr(0, colon), 16, 0xFF, "maker code"));
    const auto device = static_cast<std::uint8_t>(
        ParseNumber(id->second.substr(colon + 1), 16, 0xFF, "device code"));
    std::uint8_t chips = 1;
    if (o.values.count("--chips")) {
        chips =
            static_cast<std::uint8_t>(ParseNumber(o.values.at("--chips"), 10, 255, "chip count"));
        if (chips == 0) {
            throw UsageError_t{"a card has 1 to 255 chips"};
        }
    }
    auto design = CardFile_t::DesignForCard(maker, device, chips);
    if (o.values.count("--bad")) {
        const std::string list = o.values.at("--bad");
        std::size_t at = 0;
        while (at <= list.size()) {
            const auto comma = list.find(',', at);
            const std::string item =
                list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            const auto block =
                static_cast<std::uint32_t>(ParseNumber(item, 10, 0xFFFFFFFFu, "block number"));
            if (block == 0) {
                throw UsageError_t{"block 0 holds the bad block table and cannot be bad"};
            }
            design.BadBlocks.push_back(block);
            if (comma == std::string::npos) {
                break;
            }
            at = comma + 1;
        }
    }
    // The bad block table goes into block 0, into a backup block 1 to 40 instead, or nowhere.
    const auto tableBlock = o.values.find("--table-block");
    const bool noTable = tableBlock != o.values.end() && tableBlock->second == "none";
    const std::uint32_t tableAt =
        tableBlock == o.values.end() || noTable
            ? 0
            : static_cast<std::uint32_t>(ParseNumber(tableBlock->second, 10, 40, "table block"));
    if (!noTable && std::find(design.BadBlocks.begin(), design.BadBlocks.end(), tableAt) !=
                        design.BadBlocks.end()) {
        throw UsageError_t{"the table cannot go into a bad block"};
    }
    if (!noTable && (design.BadBlocks.size() > 160 ||
                     std::any_of(design.BadBlocks.begin(), design.BadBlocks.end(),
                                 [](std::uint32_t b) { return b > 0xFFFF; }))) {
        throw UsageError_t{"a bad block table lists at most 160 blocks numbered up to 65535"};
    }
    const std::string name = o.positional[0];
    if (!usb::FindGeometry(maker, device).IsSet()) {
        std::fprintf(stderr,
                     "cardsim: note: %s:%s is not a known card; it gets 2 MiB chips of "
                     "512-byte pages and no programmer will identify it\n",
                     Hex(maker).c_str(), Hex(device).c_str());
    }
    const std::string path = bench.CardPath(name);
    CardFile_t::Create(path, design);
    if (!noTable && (!design.BadBlocks.empty() || tableBlock != o.values.end())) {
        CardFile_t card(path, true);
        if (!usb::sim::WriteInitialTable(card, card.Design().BadBlocks, tableAt)) {
            std::fprintf(stderr,
                         "cardsim: note: this build cannot write a bad block table yet; the "
                         "card's factory bad blocks are not listed on it\n");
        }
    }
    std::printf("%s\n", path.c_str());
    return kOk;
}

int Attach(const Bench_t& bench, const Args_t& args) {
    const auto o = ParseOptions(args, {"--description"}, {});
    Need(o, 1, "N");
    const unsigned n = ProgrammerArg(o.positional[0]);
    if (bench.IsAttached(n)) {
        throw Failure_t{"programmer " + std::to_string(n) + " is already attached"};
    }
    usb::sim::ProgrammerConfig_t config;
    config.Description = o.values.count("--description") ? o.values.at("--description")
                                                         : usb::sim::kDefaultDescription;
    if (config.Description.size() > usb::sim::kMaxDescription) {
        throw UsageError_t{"a description has at most 64 bytes"};
    }
    bench.Save(n, config);
    std::printf("%s\n", usb::ProgrammerDeviceName(n).c_str());
    return kOk;
}

int Detach(const Bench_t& bench, const Args_t& args) {
    const auto o = ParseOptions(args, {}, {});
    Need(o, 1, "N");
    const unsigned n = ProgrammerArg(o.positional[0]);
    if (!bench.IsAttached(n)) {
        throw Failure_t{"programmer " + std::to_string(n) + " is not attached"};
    }
    usb::sim::ProgrammerLock_t lock;
    LockProgrammer(bench, n, lock);
    bench.Detach(n);
    return kOk;
}

int Insert(const Bench_t& bench, const Args_t& args) {
    const auto o = ParseOptions(args, {}, {});
    Need(o, 2, "N CARD");
    const unsigned n = ProgrammerArg(o.positional[0]);
    const std::string card = o.positional[1];
    { CardFile_t check(bench.CardPath(card), false); }
    const auto holder = bench.HolderOf(card);
    if (holder.IsSet() && holder.Get() != n) {
        throw Failure_t{"card " + card + " is in programmer " + std::to_string(holder.Get())};
    }
    usb::sim::ProgrammerLock_t lock;
    LockProgrammer(bench, n, lock);
    auto config = bench.Load(n);
    if (!config.Card.empty() && config.Card != card) {
        throw Failure_t{"programmer " + std::to_string(n) + " holds card " + config.Card +
                        "; eject it first"};
    }
    config.Card = card;
    bench.Save(n, config);
    return kOk;
}

int Eject(const Bench_t& bench, const Args_t& args) {
    const auto o = ParseOptions(args, {}, {});
    Need(o, 1, "N");
    const unsigned n = ProgrammerArg(o.positional[0]);
    usb::sim::ProgrammerLock_t lock;
    LockProgrammer(bench, n, lock);
    auto config = bench.Load(n);
    config.Card.clear();
    bench.Save(n, config);
    return kOk;
}

int Fault(const Bench_t& bench, const Args_t& args) {
    const auto o =
        ParseOptions(args,
                     {"--read-disturb", "--seed", "--hang-after", "--vanish-after",
                      "--power-cut-after", "--power-cut-point", "--fail-request", "--fail-error"},
                     {"--clear"});
    Need(o, 1, "N");
    const unsigned n = ProgrammerArg(o.positional[0]);
    usb::sim::ProgrammerLock_t lock;
    LockProgrammer(bench, n, lock);
    auto config = bench.Load(n);
    auto& f = config.Faults;
    if (o.flags.count("--clear")) {
        f = usb::sim::Faults_t{};
    }
    const std::uint64_t kMax = ~std::uint64_t{0};
    if (o.values.count("--read-disturb")) {
        char* end = nullptr;
        const std::string text = o.values.at("--read-disturb");
        const double rate = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !(rate >= 0.0 && rate <= 1.0)) {
            throw UsageError_t{"--read-disturb takes a rate from 0 to 1"};
        }
        f.ReadDisturbRate = rate;
    }
    if (o.values.count("--power-cut-point")) {
        char* end = nullptr;
        const std::string text = o.values.at("--power-cut-point");
        const double point = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !(point >= 0.0 && point <= 1.0)) {
            throw UsageError_t{"--power-cut-point takes a share from 0 to 1"};
        }
        f.PowerCutPoint = point;
    }
    if (o.values.count("--seed")) {
        f.Seed = ParseNumber(o.values.at("--seed"), 10, kMax, "seed");
    }
    if (o.values.count("--hang-after")) {
        f.HangAfter = ParseNumber(o.values.at("--hang-after"), 10, kMax, "transfer count");
    }
    if (o.values.count("--vanish-after")) {
        f.VanishAfter = ParseNumber(o.values.at("--vanish-after"), 10, kMax, "request count");
    }
    if (o.values.count("--power-cut-after")) {
        f.PowerCutAfter =
            ParseNumber(o.values.at("--power-cut-after"), 10, kMax, "operation count");
    }
    if (o.values.count("--fail-request")) {
        f.FailRequest = ParseNumber(o.values.at("--fail-request"), 10, kMax, "request number");
    }
    if (o.values.count("--fail-error")) {
        f.FailError = static_cast<std::uint32_t>(
            ParseNumber(o.values.at("--fail-error"), 10, 0xFFFFFFFFu, "error code"));
    }
    bench.Save(n, config);
    return kOk;
}

int Timing(const Bench_t& bench, const Args_t& args) {
    const auto o =
        ParseOptions(args, {"--read-us", "--program-us", "--erase-us", "--transfer-kbps"}, {});
    Need(o, 2, "N on|off");
    const unsigned n = ProgrammerArg(o.positional[0]);
    const std::string state = o.positional[1];
    if (state != "on" && state != "off") {
        throw UsageError_t{"timing is on or off"};
    }
    usb::sim::ProgrammerLock_t lock;
    LockProgrammer(bench, n, lock);
    auto config = bench.Load(n);
    auto& t = config.Timing;
    t.Enabled = state == "on";
    const auto micros = [&](const char* key, std::uint32_t& field) {
        if (o.values.count(key)) {
            field = static_cast<std::uint32_t>(ParseNumber(o.values.at(key), 10, 0xFFFFFFFFu, key));
        }
    };
    micros("--read-us", t.ReadMicros);
    micros("--program-us", t.ProgramMicros);
    micros("--erase-us", t.EraseMicros);
    micros("--transfer-kbps", t.TransferKBps);
    if (t.TransferKBps == 0) {
        throw UsageError_t{"--transfer-kbps must be above 0"};
    }
    bench.Save(n, config);
    return kOk;
}

int Flip(const Bench_t& bench, const Args_t& args) {
    const auto o = ParseOptions(args, {"--page", "--bit"}, {});
    Need(o, 1, "CARD");
    if (!o.values.count("--page") || !o.values.count("--bit")) {
        throw UsageError_t{"--page P and --bit K are required"};
    }
    const std::string card = o.positional[0];
    usb::sim::ProgrammerLock_t lock;
    const auto holder = bench.HolderOf(card);
    if (holder.IsSet()) {
        LockProgrammer(bench, holder.Get(), lock);
    }
    CardFile_t file(bench.CardPath(card), true);
    const std::uint64_t page =
        ParseNumber(o.values.at("--page"), 10, file.TotalPages() - 1, "page");
    const auto bit = static_cast<std::uint32_t>(
        ParseNumber(o.values.at("--bit"), 10, file.RawPageSize() * 8ull - 1, "bit"));
    file.FlipBit(page, bit);
    return kOk;
}

bool FaultsSeen(const usb::FaultCounts_t& k) {
    return k.BitFlips + k.Hangs + k.Vanishes + k.PowerCuts + k.Scripted > 0;
}

void ShowBench(const Bench_t& bench) {
    std::printf("bench %s\n", bench.Folder().c_str());
    for (unsigned n : bench.Attached()) {
        const auto c = bench.Load(n);
        std::printf("programmer %u  %s\n", n, usb::ProgrammerDeviceName(n).c_str());
        std::printf("  description: %s\n", c.Description.c_str());
        std::printf("  card: %s\n", c.Card.empty() ? "(none)" : c.Card.c_str());
        const auto& f = c.Faults;
        if (!(f == usb::sim::Faults_t{})) {
            std::printf(
                "  faults: read-disturb=%g seed=%llu hang-after=%llu vanish-after=%llu "
                "power-cut-after=%llu power-cut-point=%g fail-request=%llu fail-error=%u\n",
                f.ReadDisturbRate, static_cast<unsigned long long>(f.Seed),
                static_cast<unsigned long long>(f.HangAfter),
                static_cast<unsigned long long>(f.VanishAfter),
                static_cast<unsigned long long>(f.PowerCutAfter), f.PowerCutPoint,
                static_cast<unsigned long long>(f.FailRequest), f.FailError);
        }
        const auto counts = bench.LoadFaultCounts(n);
        if (counts.IsSet() && (!(f == usb::sim::Faults_t{}) || FaultsSeen(counts.Get()))) {
            const auto& k = counts.Get();
            std::printf(
                "  fault counts (last use): %llu requests, %llu bit flips, %llu hangs, "
                "%llu vanishes, %llu power cuts, %llu scripted failures\n",
                static_cast<unsigned long long>(k.Requests),
                static_cast<unsigned long long>(k.BitFlips),
                static_cast<unsigned long long>(k.Hangs),
                static_cast<unsigned long long>(k.Vanishes),
                static_cast<unsigned long long>(k.PowerCuts),
                static_cast<unsigned long long>(k.Scripted));
        }
        if (c.Timing.Enabled) {
            std::printf("  timing: read %u us, program %u us, erase %u us, %u kB/s\n",
                        c.Timing.ReadMicros, c.Timing.ProgramMicros, c.Timing.EraseMicros,
                        c.Timing.TransferKBps);
        }
    }
    std::printf("cards:");
    for (const auto& card : bench.Cards()) {
        std::printf(" %s", card.c_str());
    }
    std::printf("\n");
}

void ShowCard(const Bench_t& bench, const std::string& name, bool perBlock) {
    const std::string path = bench.CardPath(name);
    CardFile_t card(path, false);
    const auto& s = card.Design();
    struct stat st {};
    ::stat(path.c_str(), &st);
    std::printf("card %s  %s\n", name.c_str(), path.c_str());
    std::printf("  id: maker %s device %s, %u chip(s)\n", Hex(s.Maker).c_str(),
                Hex(s.Device).c_str(), s.ChipCount);
    std::printf("  pages: %u + %u bytes, %u a block; %u blocks a chip; %llu bytes of data\n",
                s.DataSize, s.SpareSize, s.PagesPerBlock, s.BlocksPerChip,
                static_cast<unsigned long long>(card.TotalPages() * s.DataSize));
    std::printf("  disk use: %llu bytes\n", static_cast<unsigned long long>(st.st_blocks) * 512);
    std::printf("  factory bad blocks:");
    for (auto b : s.BadBlocks) {
        std::printf(" %u", b);
    }
    std::printf("%s\n", s.BadBlocks.empty() ? " none" : "");
    const auto holder = bench.HolderOf(name);
    if (holder.IsSet()) {
        std::printf("  in programmer %u\n", holder.Get());
    }
    unsigned long long erases = 0, programs = 0, reads = 0;
    std::uint32_t maxErases = 0;
    for (std::uint32_t b = 0; b < card.TotalBlocks(); ++b) {
        const auto c = card.Counters(b);
        erases += c.Erases;
        programs += c.Programs;
        reads += c.Reads;
        maxErases = std::max(maxErases, c.Erases);
    }
    std::printf(
        "  counters: %llu block erases (at most %u on one block), %llu page programs, "
        "%llu page reads\n",
        erases, maxErases, programs, reads);
    if (perBlock) {
        for (std::uint32_t b = 0; b < card.TotalBlocks(); ++b) {
            const auto c = card.Counters(b);
            if (c.Erases || c.Programs || c.Reads) {
                std::printf("    block %u: erases %u, programs %u, reads %u\n", b, c.Erases,
                            c.Programs, c.Reads);
            }
        }
    }
    const auto kept = card.Violations();
    std::printf("  violations: %u\n", card.ViolationCount());
    for (const auto& v : kept) {
        std::printf("    %s: chip %u address 0x%X (%u)\n", usb::sim::ViolationText(v.Kind), v.Chip,
                    v.Address, v.Value);
    }
    if (card.ViolationCount() > kept.size()) {
        std::printf("    ... %llu more not kept\n",
                    static_cast<unsigned long long>(card.ViolationCount() - kept.size()));
    }
}

int Show(const Bench_t& bench, const Args_t& args) {
    const auto o = ParseOptions(args, {}, {"--blocks"});
    if (o.positional.size() > 1) {
        throw UsageError_t{"expected at most one CARD"};
    }
    if (o.positional.empty()) {
        ShowBench(bench);
    } else {
        ShowCard(bench, o.positional[0], o.flags.count("--blocks") > 0);
    }
    return kOk;
}

int ExportRaw(const Bench_t& bench, const Args_t& args) {
    const auto o = ParseOptions(args, {}, {});
    Need(o, 2, "CARD OUT");
    CardFile_t card(bench.CardPath(o.positional[0]), false);
    const std::string out = o.positional[1];
    // Failures raise win::FileError_t, whose message names the output.
    const auto file = out == "-"
                          ? std::make_unique<bin::ofstream>(bin::ofstream::StandardOutput_t{})
                          : std::make_unique<bin::ofstream>(out);
    constexpr std::uint32_t kChunkPages = 64;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kChunkPages) * card.RawPageSize());
    for (std::uint64_t page = 0; page < card.TotalPages(); page += kChunkPages) {
        const auto count = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(kChunkPages, card.TotalPages() - page));
        card.ReadPages(page, count, buffer.data());
        file->write(buffer.data(), count * card.RawPageSize());
    }
    file->Commit();
    return kOk;
}

int Run(const std::string& command, const Args_t& args) {
    if (command == "init") {
        return Init(args);
    }
    Bench_t bench(usb::sim::DefaultBenchFolder());
    bench.EnsureExists();
    if (command == "create")
        return Create(bench, args);
    if (command == "attach")
        return Attach(bench, args);
    if (command == "detach")
        return Detach(bench, args);
    if (command == "insert")
        return Insert(bench, args);
    if (command == "eject")
        return Eject(bench, args);
    if (command == "fault")
        return Fault(bench, args);
    if (command == "timing")
        return Timing(bench, args);
    if (command == "flip")
        return Flip(bench, args);
    if (command == "show")
        return Show(bench, args);
    if (command == "export-raw")
        return ExportRaw(bench, args);
    if (command == "image")
        return cardsim::RunImage(args);
    throw UsageError_t{"unknown command '" + command + "'"};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsageText, stderr);
        return kUsage;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsageText, stdout);
        std::fputs(cardsim::kImageUsage, stdout);
        return kOk;
    }
    try {
        return Run(command, Args_t(argv + 2, argv + argc));
    } catch (const UsageError_t& e) {
        std::fprintf(stderr, "cardsim %s: %s\nRun 'cardsim --help' for the commands.\n",
                     command.c_str(), e.why.c_str());
        return kUsage;
    } catch (const Failure_t& e) {
        std::fprintf(stderr, "cardsim %s: %s\n", command.c_str(), e.why.c_str());
        return kFailed;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cardsim %s: %s\n", command.c_str(), e.what());
        return kFailed;
    }
}
