// Disk images laid onto a simulated card through the card medium, then classified through a
// fresh read-only medium the way the card-making run does it.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "UsbMediaFixture.h"
#include "app/UsbMediaImage.h"
#include "dsk/BadStream.h"
#include "dsk/Disk.h"
#include "dsk/MemoryMedia.h"
#include "glo/Exception.h"

namespace apptest {
namespace {

// Every test here starts on a fresh card whose table has reserve byte 0.
class UsbMediaImageTest : public UsbMediaFixture {
protected:
    void SetUp() override {
        UsbMediaFixture::SetUp();
        MakeCard();
    }
};

TEST_F(UsbMediaImageTest, BlankCardHoldsNoImage) {
    auto m = OpenMedium(true);
    glo::SmartPtr_t<dsk::Media_t> medium(m);
    // An erased card holds no image, so building a Disk from it throws BadStream_t.
    EXPECT_THROW(dsk::Disk_t(medium, 8), dsk::BadStream_t);
    // The two references are m and medium, so the Disk that failed to build kept none.
    EXPECT_EQ(m->RefCount(), 2u);
}

TEST_F(UsbMediaImageTest, ImagesOnTheCardClassifyThroughTheMedium) {
    struct Case_t {
        const char* name;
        bool demo;
        std::uint8_t flags;
        std::uint8_t key;
        bool preprogrammed;
    };
    const Case_t cases[] = {
        {"ordinary", false, 0x01, 0x00, false},
        {"demo", true, 0x01, 0x00, false},
        {"pre-programmed", false, 0x00, 0x00, true},
        {"scrambled demo", true, 0x03, 0x5A, false},
        {"scrambled pre-programmed", false, 0xFE, 0xA7, true},
    };
    for (const Case_t& c : cases) {
        SCOPED_TRACE(c.name);
        app::UsbMediaImage_t image;
        image.demo = c.demo;
        image.imageFlags = c.flags;
        image.scrambleKey = c.key;
        // 8 × 2 × 20 gives 320 sectors of 512 bytes, so Length is 163840.
        image.geometry = dsk::Geometry_t(8, 2, 20);  // 320 sectors, 20 card blocks
        image.partitions = {100, 60, 160};
        image.partNumber = "010-12345-07";
        EXPECT_EQ(image.Length(), 320u * 512);
        {
            glo::SmartPtr_t<app::UsbMedia_t> w = OpenMedium(false);
            image.Put(*w);
            w->Flush();
        }

        auto m = OpenMedium(true);
        glo::SmartPtr_t<dsk::Disk_t> disk(new dsk::Disk_t(glo::SmartPtr_t<dsk::Media_t>(m), 8));
        EXPECT_EQ(disk->IsDemo(), c.demo);
        EXPECT_EQ(disk->IsPreprogrammed(), c.preprogrammed);
        const dsk::FirstImageSector_t& s = disk->FirstSector();
        EXPECT_EQ(s.scrambleKey, c.key);
        EXPECT_EQ(s.header.imageFlags, c.flags);
        EXPECT_EQ(s.header.partNumber, "010-12345-07");
        EXPECT_EQ(s.header.geometry, image.geometry);
        ASSERT_EQ(s.partitions.Entries().size(), 3u);
        EXPECT_EQ(s.partitions.Entries()[2].startSector, 160u);

        // The partitions hold the pattern, scrambled with the image's key; the last sector
        // of the image ends a card block, and the block after it is left alone.
        for (std::uint32_t sector : {2u, 17u, 319u}) {
            std::vector<std::uint8_t> bytes(512);
            m->Seek(sector * 512);
            m->Read(bytes.data(), 512);
            for (std::uint32_t i = 0; i < 512; ++i) {
                // XOR with the key undoes the scrambling; with key 0 the bytes are the pattern
                // itself.
                ASSERT_EQ(bytes[i] ^ c.key, app::UsbMediaImage_t::PatternByte(sector * 512 + i))
                    << "sector " << sector << " byte " << i;
            }
        }
        std::uint8_t after = 0;
        // Byte 163840 is the first past the image, and it must still read as erased.
        m->Seek(320 * 512);
        m->Read(&after, 1);
        EXPECT_EQ(after, 0xFF);
    }
}

TEST_F(UsbMediaImageTest, ImagesThatCannotBeMadeAreRefusedBeforeWriting) {
    struct Case_t {
        const char* name;
        dsk::Geometry_t geometry;
        std::vector<std::uint32_t> partitions;
        std::uint32_t mediumSize;
    };
    // Each case breaks one limit that Put checks.
    const Case_t cases[] = {
        {"larger than the medium", dsk::Geometry_t(16, 4, 16), {}, 4096},
        {"64 sectors per track", dsk::Geometry_t(64, 1, 1), {}, 1u << 20},
        {"1025 cylinders", dsk::Geometry_t(1, 1, 1025), {}, 1u << 20},
        {"five partitions", dsk::Geometry_t(16, 1, 1), {1, 1, 1, 1, 1}, 1u << 20},
        {"partitions beyond the geometry", dsk::Geometry_t(16, 1, 1), {10, 7}, 1u << 20},
        {"an empty partition", dsk::Geometry_t(16, 1, 1), {4, 0}, 1u << 20},
    };
    for (const Case_t& c : cases) {
        SCOPED_TRACE(c.name);
        app::UsbMediaImage_t image;
        image.geometry = c.geometry;
        image.partitions = c.partitions;
        // The medium is filled with 0xEE, so any byte Put wrote would show as a difference
        // afterwards.
        const std::vector<std::uint8_t> blank(c.mediumSize, 0xEE);
        dsk::MemoryMedia_t medium(blank);
        EXPECT_THROW(image.Put(medium), glo::OutOfRange_t);
        // The bytes are unchanged, so the refusal came before anything was written.
        EXPECT_EQ(medium.Bytes(), blank);
    }
}

}  // namespace
}  // namespace apptest
