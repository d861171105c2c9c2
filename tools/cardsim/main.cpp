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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CmdImage.h"
#include "CommandLine.h"
#include "OutputFile.h"
#include "SystemError.h"
#include "app/RunTexts.h"
#include "bin/ofstream.h"
#include "usb/BackendOptions.h"
#include "usb/CardGeometry.h"
#include "usb/EzUsbDevice.h"
#include "usb/Programmers.h"
#include "usb/sim/Bench.h"
#include "usb/sim/CardFile.h"
#include "usb/sim/InitialTable.h"

namespace {

using usb::sim::Bench_t;
using usb::sim::CardFile_t;

constexpr int kOk = tool::kExitOk;
constexpr int kFailed = tool::kExitFailed;
constexpr int kUsage = tool::kExitUsage;

struct UsageError_t {
    std::string why;
};

struct Failure_t {
    std::string why;
};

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

int Init(bool empty) {
    Bench_t bench(usb::OptionsFromEnvironment().BenchFolder);
    struct stat st {};
    if (::stat(bench.Folder().c_str(), &st) == 0) {
        std::printf("%s exists\n", bench.Folder().c_str());
        return kOk;
    }
    if (empty) {
        bench.MakeFolder();
    } else {
        bench.EnsureExists();
    }
    std::printf("%s made\n", bench.Folder().c_str());
    return kOk;
}

struct CreateOptions_t {
    std::string card;
    std::string id;
    std::string chips;
    std::string bad;
    std::string tableBlock;
};

int Create(const Bench_t& bench, const CreateOptions_t& o) {
    const auto colon = o.id.find(':');
    if (colon == std::string::npos) {
        throw UsageError_t{"--id takes MAKER:DEVICE in hexadecimal, e.g. 98:75"};
    }
    const auto maker =
        static_cast<std::uint8_t>(ParseNumber(o.id.substr(0, colon), 16, 0xFF, "maker code"));
    const auto device =
        static_cast<std::uint8_t>(ParseNumber(o.id.substr(colon + 1), 16, 0xFF, "device code"));
    std::uint8_t chips = 1;
    if (!o.chips.empty()) {
        chips = static_cast<std::uint8_t>(ParseNumber(o.chips, 10, 255, "chip count"));
        if (chips == 0) {
            throw UsageError_t{"a card has 1 to 255 chips"};
        }
    }
    auto design = CardFile_t::DesignForCard(maker, device, chips);
    if (!o.bad.empty()) {
        const std::string& list = o.bad;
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
    const bool tableGiven = !o.tableBlock.empty();
    const bool noTable = o.tableBlock == "none";
    const std::uint32_t tableAt =
        !tableGiven || noTable
            ? 0
            : static_cast<std::uint32_t>(ParseNumber(o.tableBlock, 10, 40, "table block"));
    if (!noTable && std::find(design.BadBlocks.begin(), design.BadBlocks.end(), tableAt) !=
                        design.BadBlocks.end()) {
        throw UsageError_t{"the table cannot go into a bad block"};
    }
    if (!noTable && (design.BadBlocks.size() > 160 ||
                     std::any_of(design.BadBlocks.begin(), design.BadBlocks.end(),
                                 [](std::uint32_t b) { return b > 0xFFFF; }))) {
        throw UsageError_t{"a bad block table lists at most 160 blocks numbered up to 65535"};
    }
    const std::string& name = o.card;
    if (!usb::FindGeometry(maker, device).IsSet()) {
        std::fprintf(stderr,
                     "cardsim: note: %s:%s is not a known card; it gets 2 MiB chips of "
                     "512-byte pages and no programmer will identify it\n",
                     Hex(maker).c_str(), Hex(device).c_str());
    }
    const std::string path = bench.CardPath(name);
    CardFile_t::Create(path, design);
    if (!noTable && (!design.BadBlocks.empty() || tableGiven)) {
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

int Attach(const Bench_t& bench, unsigned n, const CLI::Option* described,
           const std::string& description) {
    if (bench.IsAttached(n)) {
        throw Failure_t{"programmer " + std::to_string(n) + " is already attached"};
    }
    usb::sim::ProgrammerConfig_t config;
    config.Description = described->count() != 0 ? description : usb::sim::kDefaultDescription;
    if (config.Description.size() > usb::sim::kMaxDescription) {
        throw UsageError_t{"a description has at most 64 bytes"};
    }
    bench.Save(n, config);
    std::printf("%s\n", usb::ProgrammerDeviceName(n).c_str());
    return kOk;
}

int Detach(const Bench_t& bench, unsigned n) {
    if (!bench.IsAttached(n)) {
        throw Failure_t{"programmer " + std::to_string(n) + " is not attached"};
    }
    usb::sim::ProgrammerLock_t lock;
    LockProgrammer(bench, n, lock);
    bench.Detach(n);
    return kOk;
}

int Insert(const Bench_t& bench, unsigned n, const std::string& card) {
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

int Eject(const Bench_t& bench, unsigned n) {
    usb::sim::ProgrammerLock_t lock;
    LockProgrammer(bench, n, lock);
    auto config = bench.Load(n);
    config.Card.clear();
    bench.Save(n, config);
    return kOk;
}

struct FaultOptions_t {
    unsigned n = 0;
    bool clear = false;
    std::optional<double> readDisturb;
    std::optional<std::uint64_t> seed;
    std::optional<std::uint64_t> hangAfter;
    std::optional<std::uint64_t> vanishAfter;
    std::optional<std::uint64_t> powerCutAfter;
    std::optional<double> powerCutPoint;
    std::optional<std::uint64_t> failRequest;
    std::optional<std::uint32_t> failError;
    std::optional<std::uint64_t> garbleAck;
};

int Fault(const Bench_t& bench, const FaultOptions_t& o) {
    usb::sim::ProgrammerLock_t lock;
    LockProgrammer(bench, o.n, lock);
    auto config = bench.Load(o.n);
    auto& f = config.Faults;
    if (o.clear) {
        f = usb::sim::Faults_t{};
    }
    if (o.readDisturb) {
        f.ReadDisturbRate = *o.readDisturb;
    }
    if (o.seed) {
        f.Seed = *o.seed;
    }
    if (o.hangAfter) {
        f.HangAfter = *o.hangAfter;
    }
    if (o.vanishAfter) {
        f.VanishAfter = *o.vanishAfter;
    }
    if (o.powerCutAfter) {
        f.PowerCutAfter = *o.powerCutAfter;
    }
    if (o.powerCutPoint) {
        f.PowerCutPoint = *o.powerCutPoint;
    }
    if (o.failRequest) {
        f.FailRequest = *o.failRequest;
    }
    if (o.failError) {
        f.FailError = *o.failError;
    }
    if (o.garbleAck) {
        f.GarbleAck = *o.garbleAck;
    }
    bench.Save(o.n, config);
    return kOk;
}

struct TimingOptions_t {
    unsigned n = 0;
    std::string state;
    std::optional<std::uint32_t> readUs;
    std::optional<std::uint32_t> programUs;
    std::optional<std::uint32_t> eraseUs;
    std::optional<std::uint32_t> transferKBps;
};

int Timing(const Bench_t& bench, const TimingOptions_t& o) {
    const unsigned n = o.n;
    const std::string& state = o.state;
    usb::sim::ProgrammerLock_t lock;
    LockProgrammer(bench, n, lock);
    auto config = bench.Load(n);
    auto& t = config.Timing;
    t.Enabled = state == "on";
    const auto set = [](const std::optional<std::uint32_t>& given, std::uint32_t& field) {
        if (given) {
            field = *given;
        }
    };
    set(o.readUs, t.ReadMicros);
    set(o.programUs, t.ProgramMicros);
    set(o.eraseUs, t.EraseMicros);
    set(o.transferKBps, t.TransferKBps);
    if (t.TransferKBps == 0) {
        throw UsageError_t{"--transfer-kbps must be above 0"};
    }
    bench.Save(n, config);
    return kOk;
}

int Flip(const Bench_t& bench, const std::string& card, const std::string& pageText,
         const std::string& bitText) {
    usb::sim::ProgrammerLock_t lock;
    const auto holder = bench.HolderOf(card);
    if (holder.IsSet()) {
        LockProgrammer(bench, holder.Get(), lock);
    }
    CardFile_t file(bench.CardPath(card), true);
    const std::uint64_t page = ParseNumber(pageText, 10, file.TotalPages() - 1, "page");
    const auto bit =
        static_cast<std::uint32_t>(ParseNumber(bitText, 10, file.RawPageSize() * 8ull - 1, "bit"));
    file.FlipBit(page, bit);
    return kOk;
}

bool FaultsSeen(const usb::FaultCounts_t& k) {
    return k.BitFlips + k.Hangs + k.Vanishes + k.PowerCuts + k.Scripted + k.Garbled > 0;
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
                "power-cut-after=%llu power-cut-point=%g fail-request=%llu fail-error=%u "
                "garble-ack=%llu\n",
                f.ReadDisturbRate, static_cast<unsigned long long>(f.Seed),
                static_cast<unsigned long long>(f.HangAfter),
                static_cast<unsigned long long>(f.VanishAfter),
                static_cast<unsigned long long>(f.PowerCutAfter), f.PowerCutPoint,
                static_cast<unsigned long long>(f.FailRequest), f.FailError,
                static_cast<unsigned long long>(f.GarbleAck));
        }
        const auto counts = bench.LoadFaultCounts(n);
        if (counts.IsSet() && (!(f == usb::sim::Faults_t{}) || FaultsSeen(counts.Get()))) {
            const auto& k = counts.Get();
            std::printf(
                "  fault counts (last use): %llu requests, %llu bit flips, %llu hangs, "
                "%llu vanishes, %llu power cuts, %llu scripted failures, %llu garbled "
                "acknowledgements\n",
                static_cast<unsigned long long>(k.Requests),
                static_cast<unsigned long long>(k.BitFlips),
                static_cast<unsigned long long>(k.Hangs),
                static_cast<unsigned long long>(k.Vanishes),
                static_cast<unsigned long long>(k.PowerCuts),
                static_cast<unsigned long long>(k.Scripted),
                static_cast<unsigned long long>(k.Garbled));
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

int Show(const Bench_t& bench, const std::string& card, bool perBlock) {
    if (card.empty()) {
        ShowBench(bench);
    } else {
        ShowCard(bench, card, perBlock);
    }
    return kOk;
}

// OUT is written under a temporary name beside it and renamed into place when complete: a
// symbolic link at OUT is replaced, never followed, and a device, FIFO or socket at OUT is
// refused before anything is written.
int ExportRaw(const Bench_t& bench, const std::string& cardName, const std::string& out) {
    if (const std::string why = tool::SpecialOutputText(out); out != "-" && !why.empty()) {
        throw Failure_t{why};
    }
    CardFile_t card(bench.CardPath(cardName), false);
    // Failures raise win::FileError_t, whose message names the output.
    const auto file = out == "-"
                          ? std::make_unique<bin::ofstream>(bin::ofstream::StandardOutput_t{})
                          : std::make_unique<bin::ofstream>(out, bin::ofstream::Mode_t::Atomic);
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

// Adds the programmer number N, 0 to 31, to a command.
CLI::Option* AddProgrammer(CLI::App* cmd, unsigned& n) {
    return cmd->add_option("N", n, "The programmer number")
        ->required()
        ->check(CLI::Range(0u, usb::kMaxProgrammers - 1));
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli(
        "Makes and inspects the simulated programmers and their cards on the bench\n"
        "($CARDWRIGHT_BENCH, else ~/.local/share/cardwright/bench).",
        "cardsim");
    tool::SetUp(cli, "cardsim");
    cli.require_subcommand(1);
    cli.footer("Exit codes: 0 success, 1 the command failed, 2 usage error.");
    // The run of the command that was parsed, set by its callback.
    std::function<int(const Bench_t&)> run;
    const auto runs = [&run](CLI::App* command, std::function<int(const Bench_t&)> body) {
        command->callback([&run, body = std::move(body)] { run = body; });
    };

    bool empty = false;
    CLI::App* init =
        cli.add_subcommand("init", "Make the bench (default: programmer 0 with a card)");
    init->add_flag("--empty", empty, "Make an empty bench");

    CreateOptions_t create;
    CLI::App* createCmd =
        cli.add_subcommand("create", "Make a blank card (hexadecimal codes, decimal blocks)");
    createCmd->add_option("CARD", create.card, "The card's name")->required();
    createCmd->add_option("--id", create.id, "Maker and device code in hexadecimal, e.g. 98:75")
        ->type_name("MAKER:DEVICE")
        ->required();
    createCmd->add_option("--chips", create.chips, "Number of chips (1 to 255)")->type_name("N");
    createCmd->add_option("--bad", create.bad, "Factory bad blocks")->type_name("B1,B2,...");
    createCmd
        ->add_option("--table-block", create.tableBlock,
                     "Where the bad block table goes: a block 0 to 40, or none")
        ->type_name("N|none");
    runs(createCmd, [&](const Bench_t& b) { return Create(b, create); });

    unsigned attachN = 0;
    std::string description;
    CLI::App* attach = cli.add_subcommand("attach", "Attach programmer N (0..31)");
    AddProgrammer(attach, attachN);
    CLI::Option* described =
        attach->add_option("--description", description, "The programmer's description")
            ->type_name("TEXT");
    runs(attach, [&](const Bench_t& b) { return Attach(b, attachN, described, description); });

    unsigned detachN = 0;
    CLI::App* detach = cli.add_subcommand("detach", "Detach programmer N");
    AddProgrammer(detach, detachN);
    runs(detach, [&](const Bench_t& b) { return Detach(b, detachN); });

    unsigned insertN = 0;
    std::string insertCard;
    CLI::App* insert = cli.add_subcommand("insert", "Put CARD into programmer N");
    AddProgrammer(insert, insertN);
    insert->add_option("CARD", insertCard, "The card's name")->required();
    runs(insert, [&](const Bench_t& b) { return Insert(b, insertN, insertCard); });

    unsigned ejectN = 0;
    CLI::App* eject = cli.add_subcommand("eject", "Take the card out of programmer N");
    AddProgrammer(eject, ejectN);
    runs(eject, [&](const Bench_t& b) { return Eject(b, ejectN); });

    FaultOptions_t fault;
    CLI::App* faultCmd = cli.add_subcommand("fault", "Set or clear the faults of programmer N");
    AddProgrammer(faultCmd, fault.n);
    faultCmd->add_option("--read-disturb", fault.readDisturb, "Rate of flipped bits on reads")
        ->check(CLI::Range(0.0, 1.0))
        ->type_name("RATE");
    faultCmd->add_option("--seed", fault.seed, "Seed of the faults")->type_name("S");
    faultCmd->add_option("--hang-after", fault.hangAfter, "Hang after N transfers")->type_name("N");
    faultCmd->add_option("--vanish-after", fault.vanishAfter, "Vanish after N requests")
        ->type_name("N");
    faultCmd->add_option("--power-cut-after", fault.powerCutAfter, "Cut power after N operations")
        ->type_name("N");
    faultCmd
        ->add_option("--power-cut-point", fault.powerCutPoint,
                     "How far into the operation the power fails (0 to 1)")
        ->check(CLI::Range(0.0, 1.0))
        ->type_name("F");
    CLI::Option* failRequest = faultCmd
                                   ->add_option("--fail-request", fault.failRequest,
                                                "Request N (counting from 1) fails, once (0: off)")
                                   ->type_name("N");
    faultCmd
        ->add_option("--fail-error", fault.failError,
                     "The error the failing request reports (default 31)")
        ->type_name("CODE")
        ->needs(failRequest);
    faultCmd
        ->add_option("--garble-ack", fault.garbleAck,
                     "Acknowledgement N of an erase or program arrives garbled, once (0: off)")
        ->type_name("N");
    faultCmd->add_flag("--clear", fault.clear, "Clear the faults first");
    runs(faultCmd, [&](const Bench_t& b) { return Fault(b, fault); });

    TimingOptions_t timing;
    CLI::App* timingCmd = cli.add_subcommand("timing", "Switch the timing model of programmer N");
    AddProgrammer(timingCmd, timing.n);
    timingCmd->add_option("STATE", timing.state, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));
    timingCmd->add_option("--read-us", timing.readUs, "Microseconds a page read takes")
        ->type_name("U");
    timingCmd->add_option("--program-us", timing.programUs, "Microseconds a page program takes")
        ->type_name("U");
    timingCmd->add_option("--erase-us", timing.eraseUs, "Microseconds a block erase takes")
        ->type_name("U");
    timingCmd->add_option("--transfer-kbps", timing.transferKBps, "Transfer rate in kB/s")
        ->check(CLI::PositiveNumber)
        ->type_name("K");
    runs(timingCmd, [&](const Bench_t& b) { return Timing(b, timing); });

    std::string flipCard, page, bit;
    CLI::App* flip = cli.add_subcommand("flip", "Toggle bit K of raw page P (data area first)");
    flip->add_option("CARD", flipCard, "The card's name")->required();
    flip->add_option("--page", page, "The raw page")->type_name("P")->required();
    flip->add_option("--bit", bit, "The bit in the raw page")->type_name("K")->required();
    runs(flip, [&](const Bench_t& b) { return Flip(b, flipCard, page, bit); });

    std::string showCard;
    bool blocks = false;
    CLI::App* show =
        cli.add_subcommand("show", "The bench, or one card with counters and violations");
    show->add_option("CARD", showCard, "The card's name");
    show->add_flag("--blocks", blocks, "Counters of every block used")
        ->needs(show->get_option("CARD"));
    runs(show, [&](const Bench_t& b) { return Show(b, showCard, blocks); });

    std::string exportCard, exportOut;
    CLI::App* exportRaw = cli.add_subcommand(
        "export-raw", "Every raw page of every chip in physical order ('-': standard output)");
    exportRaw->add_option("CARD", exportCard, "The card's name")->required();
    exportRaw->add_option("OUT", exportOut, "The file to write")->required();
    runs(exportRaw, [&](const Bench_t& b) { return ExportRaw(b, exportCard, exportOut); });

    const std::function<int()> image = cardsim::AddImage(cli);

    if (const int code = tool::Parse(cli, argc, argv); code >= 0) {
        return code;
    }
    const CLI::App* chosen = cli.get_subcommands().front();
    const std::string command = chosen->get_name();
    try {
        if (chosen == init) {
            return Init(empty);
        }
        if (command == "image") {
            return image();
        }
        if (chosen == faultCmd && !fault.clear && !fault.readDisturb && !fault.seed &&
            !fault.hangAfter && !fault.vanishAfter && !fault.powerCutAfter &&
            !fault.powerCutPoint && !fault.failRequest && !fault.failError && !fault.garbleAck) {
            throw UsageError_t{"give at least one fault option (or --clear)"};
        }
        Bench_t bench(usb::OptionsFromEnvironment().BenchFolder);
        bench.EnsureExists();
        if (!run) {
            return kUsage;
        }
        // Every command that changes the bench looks and changes under the bench's lock; the
        // ones that only look need none.
        std::optional<usb::sim::BenchLock_t> lock;
        if (chosen != show && chosen != exportRaw) {
            lock.emplace(bench);
        }
        return run(bench);
    } catch (const UsageError_t& e) {
        std::fprintf(stderr, "cardsim %s: %s\nRun 'cardsim %s --help' for its options.\n",
                     command.c_str(), e.why.c_str(), command.c_str());
        return kUsage;
    } catch (const Failure_t& e) {
        std::fprintf(stderr, "cardsim %s: %s\n", command.c_str(), e.why.c_str());
        return kFailed;
    } catch (const std::exception& e) {
        // A system failure on a file is told in the system's terms.
        const auto system = tool::SystemErrorOf(e);
        std::fprintf(stderr, "cardsim %s: %s\n", command.c_str(),
                     system && !system->path.empty() ? tool::SystemErrorText(*system).c_str()
                                                     : app::ReasonText(e).c_str());
        return kFailed;
    }
}
