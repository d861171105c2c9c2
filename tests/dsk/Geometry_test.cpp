/*
 * Tests Geometry_t construction and its sector count. It also tests ToChs and ToLinear, which
 * convert between a linear sector number and a head/sector/cylinder address, and the three-byte
 * stored form of ChsAddress_t. Failures are told apart by the source file of the raising
 * assertion, taken through Unit.
 */
#include "dsk/Geometry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <tuple>

#include "bin/imemstream.h"
#include "bin/omemstream.h"
#include "dsk/ChsAddress.h"
#include "dsk/PartitionDescriptor.h"
#include "glo/Exception.h"

namespace {

using dsk::ChsAddress_t;
using dsk::Geometry_t;

std::string Unit(const glo::Exception_t& e) {
    std::string f = e.SourceFile();
    return f.substr(f.rfind('/') + 1);
}

TEST(GeometryTest, DefaultsAndTotalSectorsCutTheTrackProductTo16Bits) {
    EXPECT_EQ(Geometry_t(), Geometry_t(1, 1, 1));
    EXPECT_EQ(Geometry_t(63, 255, 1023).TotalSectors(), 63u * 255u * 1023u);
    // 128 * 1024 = 0x20000 cuts to 0.
    EXPECT_EQ(Geometry_t(128, 1024, 7).TotalSectors(), 0u);
    // 255 * 300 = 76500 is cut to 76500 & 0xFFFF = 10964 before the cylinders multiply it, giving
    // 21928.
    EXPECT_EQ(Geometry_t(255, 300, 2).TotalSectors(), ((255u * 300u) & 0xFFFF) * 2u);
}

TEST(GeometryTest, ZeroValueFailsAnAssertionInGeometryUnit) {
    for (auto [s, h, c] : {std::tuple{0, 1, 1}, std::tuple{1, 0, 1}, std::tuple{1, 1, 0}}) {
        try {
            Geometry_t g(static_cast<std::uint8_t>(s), static_cast<std::uint16_t>(h),
                         static_cast<std::uint16_t>(c));
            FAIL() << "accepted " << s << "/" << h << "/" << c;
        } catch (const glo::Assert_t& e) {
            EXPECT_EQ(Unit(e), "Geometry.cpp");
        }
    }
}

struct ChsCase {
    std::uint32_t linear;
    Geometry_t geometry;
    ChsAddress_t chs;  // head, sector, cylinder
};

// Sectors count from 1 while heads and cylinders count from 0; 16065 = 63 * 255 sectors make one
// cylinder of the big geometry.
TEST(GeometryTest, ToChsAndToLinearAreInverse) {
    const Geometry_t big(63, 255, 1024);
    const ChsCase cases[] = {
        {0, big, {0, 1, 0}},
        {62, big, {0, 63, 0}},
        {63, big, {1, 1, 0}},
        {16064, big, {254, 63, 0}},
        {16065, big, {0, 1, 1}},
        {522u * 16065u, big, {0, 1, 522}},
        {1023u * 63u + 62u, Geometry_t(63, 1, 1024), {0, 63, 1023}},
        {999, Geometry_t(63, 16, 100), {15, 55, 0}},
        {1000, Geometry_t(63, 16, 100), {15, 56, 0}},
    };
    // For 63/16/100, 999 = 15 * 63 + 54 gives head 15 and sector 55, and 1000 moves only to sector
    // 56.
    for (const auto& c : cases) {
        EXPECT_EQ(dsk::ToChs(c.linear, c.geometry), c.chs) << c.linear;
        EXPECT_EQ(dsk::ToLinear(c.chs, c.geometry), c.linear) << c.linear;
    }
}

TEST(GeometryTest, ToChsRefusesWhatCannotBeAddressed) {
    const struct {
        std::uint32_t sector;
        Geometry_t geometry;
    } cases[] = {
        {1u << 23, Geometry_t(255, 255, 65535)},  // beyond 4 GiB of sectors
        {16065, Geometry_t(63, 255, 1)},          // cylinder past the geometry
        {64, Geometry_t(100, 1, 10)},             // sector 65 does not fit six bits
        {300, Geometry_t(1, 400, 1)},             // head 300 does not fit a byte
        {5, Geometry_t(128, 512, 3)},             // track product cuts to zero
    };
    // Each refusal is an assertion from PartitionDescriptor.cpp rather than from the geometry
    // unit.
    for (const auto& c : cases) {
        try {
            dsk::ToChs(c.sector, c.geometry);
            FAIL() << "converted " << c.sector;
        } catch (const glo::Assert_t& e) {
            EXPECT_EQ(Unit(e), "PartitionDescriptor.cpp");
        }
    }
}

TEST(GeometryTest, StoredFormPacksHighCylinderBitsIntoSectorByte) {
    const ChsAddress_t cases[] = {{0, 1, 0}, {254, 63, 1023}, {7, 12, 256}, {1, 1, 512}};
    const std::uint8_t expected[][3] = {
        {0, 1, 0}, {254, 0xFF, 0xFF}, {7, 0x40 | 12, 0}, {1, 0x80 | 1, 0}};
    // The first byte is the head, the second holds the sector in its low six bits with cylinder
    // bits 8 and 9 above it, and the third holds the cylinder's low eight bits; cylinder 1023 =
    // 0x3FF gives 0xC0 | 63 = 0xFF and then 0xFF.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::uint8_t buf[3] = {};
        bin::omemstream out(buf);
        cases[i].Write(out);
        EXPECT_EQ(0, std::memcmp(buf, expected[i], 3)) << i;
        bin::imemstream in(buf, 3);
        EXPECT_EQ(ChsAddress_t::Read(in), cases[i]) << i;
    }
}

}  // namespace
