/*
 * Builds a bad block table and stores it on a simulated card. It removes duplicate block numbers
 * and checks the limits, then picks the table area. It serialises the table, encodes each page of
 * the area and programs it into the card. Failures raise exceptions.
 */
#include "usb/sim/InitialTable.h"

#include <bit>
#include <set>

#include "glo/Exception.h"
#include "usb/card/BadBlockTable.h"
#include "usb/card/BadBlockTableLayout.h"
#include "usb/card/CardGeometry.h"
#include "usb/page/Page.h"
#include "usb/sim/CardFile.h"

namespace usb::sim {

// The two-argument form puts the table in block 0.
bool WriteInitialTable(CardFile_t& card, const std::vector<std::uint32_t>& badBlocks) {
    return WriteInitialTable(card, badBlocks, 0);
}

// Serialises the table record, encodes the pages of the table area with the product's own
// page codec and programs them, as a card preparer would.
bool WriteInitialTable(CardFile_t& card, const std::vector<std::uint32_t>& badBlocks,
                       std::uint32_t block) {
    const CardDesign_t& design = card.Design();
    // The set sorts the numbers and drops duplicates, so a repeated block counts once toward the
    // limit.
    std::set<std::uint16_t> blocks;
    for (const std::uint32_t b : badBlocks) {
        if (b > 0xFFFF) {
            throw glo::Exception_t(GLO_HERE,
                                   "a bad block table holds block numbers up to 65535 only");
        }
        blocks.insert(static_cast<std::uint16_t>(b));
    }
    if (blocks.size() > bbt_layout::kMaxEntries) {
        throw glo::Exception_t(GLO_HERE, "a bad block table lists at most 160 blocks");
    }
    if (block >= card.TotalBlocks()) {
        throw glo::Exception_t(GLO_HERE, "the card has no such block for the table");
    }

    // The table area: from the geometry table, else as on cards with the same page size.
    std::uint32_t tableOffset = design.DataSize == 2048 ? 2048 : 512;
    std::uint32_t tableLength = tableOffset;
    const auto geometry = FindGeometry(design.Maker, design.Device);
    // The geometry's table area is used only when its page size matches the design's page size.
    if (geometry.IsSet() && geometry->DataSize() == design.DataSize) {
        tableOffset = geometry->TableOffset;
        tableLength = geometry->TableLength;
    }

    BadBlockTable_t table;
    table.SetBadBlocks(blocks);
    std::vector<std::uint8_t> image(tableLength);
    table.Serialize(image.data(), tableLength);

    // countr_zero gives log2 of the page size, for example 11 for 2048.
    const auto codec = Page_t::Create(static_cast<unsigned>(std::countr_zero(design.DataSize)),
                                      design.SpareSize, tableOffset, tableLength);
    std::vector<std::uint8_t> raw(codec->RawPageSize());
    // For example, block 0 with 2048-byte pages and offset 2048 starts at page 1.
    const std::uint64_t first =
        static_cast<std::uint64_t>(block) * design.PagesPerBlock + tableOffset / design.DataSize;
    // Only whole pages of the table length are encoded.
    for (std::uint32_t k = 0; k < tableLength / design.DataSize; ++k) {
        const std::uint64_t page = first + k;
        codec->SetPageNumber(static_cast<std::uint32_t>(page));
        codec->EncodeFromMemory(image.data() + k * design.DataSize, design.DataSize, 0, raw.data());
        card.ProgramPages(page, 1, raw.data());
        // The programmed-since-erase mark is kept apart from the stored bytes, so it is set here
        // for each page.
        card.MarkProgrammed(page);
    }
    // Errors are raised, never returned, so this is always true.
    return true;
}

}  // namespace usb::sim
