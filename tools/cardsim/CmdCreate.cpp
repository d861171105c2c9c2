// cardsim create CARD --id MAKER:DEVICE: makes a blank card file on the bench, with factory
// bad blocks and a bad block table where asked.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "Command.h"
#include "CommandLine.h"
#include "usb/card/CardGeometry.h"
#include "usb/sim/CardFile.h"
#include "usb/sim/InitialTable.h"

namespace cardsim {

namespace {

using usb::sim::Bench_t;

using usb::sim::CardFile_t;

// Every option is kept as raw text, so each can be parsed with its own base and limit; an absent
// option is an empty string.
struct CreateOptions_t {
    std::string card;
    std::string id;
    std::string chips;
    std::string bad;
    std::string tableBlock;
};

// The factory bad blocks of --bad: B1,B2,... in decimal, never block 0.
std::vector<std::uint32_t> BadBlocksFrom(const std::string& list) {
    // An empty --bad means no factory bad blocks, and nothing is parsed.
    std::vector<std::uint32_t> blocks;
    if (list.empty()) {
        return blocks;
    }
    std::size_t at = 0;
    // Splits on commas: "3,17" gives the items "3" and "17". After the last item find returns npos
    // and the loop ends. Duplicates are kept as given.
    while (at <= list.size()) {
        const auto comma = list.find(',', at);
        const std::string item =
            list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const auto block =
            static_cast<std::uint32_t>(ParseNumber(item, 10, 0xFFFFFFFFu, "block number"));
        if (block == 0) {
            throw UsageError_t{"block 0 holds the bad block table and cannot be bad"};
        }
        blocks.push_back(block);
        if (comma == std::string::npos) {
            break;
        }
        at = comma + 1;
    }
    return blocks;
}

// The card file's design from --id, --chips and --bad.
usb::sim::CardDesign_t DesignFrom(const CreateOptions_t& o) {
    // Splits at the first colon: "98:75" gives the maker text "98" and the device text "75", and
    // both are parsed as hexadecimal up to 0xFF.
    const auto colon = o.id.find(':');
    if (colon == std::string::npos) {
        throw UsageError_t{"--id takes MAKER:DEVICE in hexadecimal, e.g. 98:75"};
    }
    const auto maker =
        static_cast<std::uint8_t>(ParseNumber(o.id.substr(0, colon), 16, 0xFF, "maker code"));
    const auto device =
        static_cast<std::uint8_t>(ParseNumber(o.id.substr(colon + 1), 16, 0xFF, "device code"));
    // Without --chips the card has one chip.
    std::uint8_t chips = 1;
    if (!o.chips.empty()) {
        chips = static_cast<std::uint8_t>(ParseNumber(o.chips, 10, 255, "chip count"));
        if (chips == 0) {
            throw UsageError_t{"a card has 1 to 255 chips"};
        }
    }
    auto design = CardFile_t::DesignForCard(maker, device, chips);
    // Replaces whatever bad block list DesignForCard produced with the --bad list.
    design.BadBlocks = BadBlocksFrom(o.bad);
    return design;
}

int Create(const Bench_t& bench, const CreateOptions_t& o) {
    const auto design = DesignFrom(o);
    const std::uint8_t maker = design.Maker;
    const std::uint8_t device = design.Device;
    // The bad block table goes into block 0, into a backup block 1 to 40 instead, or nowhere.
    const bool tableGiven = !o.tableBlock.empty();
    const bool noTable = o.tableBlock == "none";
    // Without --table-block, or with none, tableAt is 0; otherwise the text is parsed in decimal
    // up to 40.
    const std::uint32_t tableAt =
        !tableGiven || noTable
            ? 0
            : static_cast<std::uint32_t>(ParseNumber(o.tableBlock, 10, 40, "table block"));
    // BadBlocksFrom already refuses block 0, so this fires only for an explicit table block, e.g.
    // --table-block 5 --bad 5.
    if (!noTable && std::find(design.BadBlocks.begin(), design.BadBlocks.end(), tableAt) !=
                        design.BadBlocks.end()) {
        throw UsageError_t{"the table cannot go into a bad block"};
    }
    // Checked only when a table may be written; with --table-block none, any count and numbering
    // of bad blocks is let through.
    if (!noTable && (design.BadBlocks.size() > 160 ||
                     std::any_of(design.BadBlocks.begin(), design.BadBlocks.end(),
                                 [](std::uint32_t b) { return b > 0xFFFF; }))) {
        throw UsageError_t{"a bad block table lists at most 160 blocks numbered up to 65535"};
    }
    const std::string& name = o.card;
    // An unknown code pair is not refused: the card is still made, with a note on standard error.
    if (!usb::FindGeometry(maker, device).IsSet()) {
        std::fprintf(stderr,
                     "cardsim: note: %s:%s is not a known card; it gets 2 MiB chips of "
                     "512-byte pages and no programmer will identify it\n",
                     Hex(maker).c_str(), Hex(device).c_str());
    }
    const std::string path = bench.CardPath(name);
    CardFile_t::Create(path, design);
    // A table is written when there are bad blocks to list or a table block was named. A card with
    // neither, or with none, is left blank.
    if (!noTable && (!design.BadBlocks.empty() || tableGiven)) {
        CardFile_t card(path, true);
        // Reopens the file just created and lists the blocks as the card file stored them. A false
        // result only prints a note; the card file already exists and stays.
        if (!usb::sim::WriteInitialTable(card, card.Design().BadBlocks, tableAt)) {
            std::fprintf(stderr,
                         "cardsim: note: this build cannot write a bad block table yet; the "
                         "card's factory bad blocks are not listed on it\n");
        }
    }
    std::printf("%s\n", path.c_str());
    return tool::kExitOk;
}

}  // namespace

Command_t AddCreate(CLI::App& parent) {
    // Shared so the options outlive AddCreate and the action reads the values CLI11 parsed into
    // them.
    auto o = std::make_shared<CreateOptions_t>();
    CLI::App* app =
        parent.add_subcommand("create", "Make a blank card (hexadecimal codes, decimal blocks)");
    app->add_option("CARD", o->card, "The card's name")->required();
    app->add_option("--id", o->id, "Maker and device code in hexadecimal, e.g. 98:75")
        ->type_name("MAKER:DEVICE")
        ->required();
    app->add_option("--chips", o->chips, "Number of chips (1 to 255)")->type_name("N");
    app->add_option("--bad", o->bad, "Factory bad blocks")->type_name("B1,B2,...");
    app->add_option("--table-block", o->tableBlock,
                    "Where the bad block table goes: a block 0 to 40, or none")
        ->type_name("N|none");
    return {app, BenchUse_t::Change, {}, [o](const Bench_t* b) { return Create(*b, *o); }};
}

}  // namespace cardsim
