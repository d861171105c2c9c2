/*
 * Tests MemoryMedia_t and FileMedia_t through the shared Media_t interface. It covers positioned
 * reads and their behaviour at and past the end, and writes that extend the medium. It also covers
 * refused writes on read-only media and the errors FileMedia_t raises for paths it cannot open.
 * File tests work in a temporary directory taken from CW_TEST_TMP, or /tmp.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dsk/FileMedia.h"
#include "dsk/MemoryMedia.h"
#include "glo/Exception.h"
#include "glo/SmartPtr.h"
#include "win/Error.h"

namespace {

std::string TempPath(const std::string& name) {
    const char* tmp = std::getenv("CW_TEST_TMP");
    return std::string(tmp ? tmp : "/tmp") + "/" + name;
}

std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // i * 7 + 1 wraps at 256, so neighbouring bytes always differ and an off-by-one read
        // shows.
        v[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return v;
}

// Both media behave alike: short reads at the end leave the position at the size.
void CheckReadsAndSeeks(dsk::Media_t& m, const std::vector<std::uint8_t>& content) {
    ASSERT_EQ(m.GetSize(), content.size());
    std::uint8_t buf[64];
    m.Seek(10);
    ASSERT_EQ(m.Read(buf, 5), 5u);
    EXPECT_TRUE(std::equal(buf, buf + 5, content.begin() + 10));
    // Reads advance the position: after 5 bytes from offset 10, the next byte is content[15].
    EXPECT_EQ(m.Read(buf, 1), 1u);
    EXPECT_EQ(buf[0], content[15]);
    m.Seek(static_cast<std::uint32_t>(content.size() - 3));
    EXPECT_EQ(m.Read(buf, 64), 3u);
    EXPECT_EQ(m.Read(buf, 64), 0u) << "the position is at the end";
    // Seeking past the end is allowed; the read then returns nothing.
    m.Seek(static_cast<std::uint32_t>(content.size() + 100));
    EXPECT_EQ(m.Read(buf, 8), 0u);
}

TEST(MediaTest, MemoryMediumReadsWritesAndRefusesWritesWhenReadOnly) {
    const auto content = Pattern(300);
    dsk::MemoryMedia_t ro(content, true);
    CheckReadsAndSeeks(ro, content);
    EXPECT_TRUE(ro.IsReadOnly());
    const std::uint8_t x[2] = {1, 2};
    EXPECT_THROW(ro.Write(x, 2), glo::Assert_t);
    EXPECT_EQ(ro.Bytes(), content);

    dsk::MemoryMedia_t rw(content);
    rw.Seek(299);
    rw.Write(x, 2);  // extends by one byte
    EXPECT_EQ(rw.GetSize(), 301u);
    EXPECT_EQ(rw.Bytes()[300], 2);
}

TEST(MediaTest, FileMediumReadsTheFileAndNamesIt) {
    const auto content = Pattern(1000);
    const std::string path = TempPath("dsk-media.bin");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
    {
        auto m = glo::MakeSmart<dsk::FileMedia_t>(path, true);
        EXPECT_EQ(m->GetName(), path);
        CheckReadsAndSeeks(*m, content);
        const std::uint8_t x[1] = {0};
        // A read-only file medium refuses writes by assertion, like the memory one.
        EXPECT_THROW(m->Write(x, 1), glo::Assert_t);
    }
    {
        dsk::FileMedia_t m(path, false);
        const std::uint8_t x[3] = {0xAB, 0xCD, 0xEF};
        m.Seek(999);
        // Three bytes at offset 999 of a 1000-byte file grow it to 1002, and the size persists
        // after the medium closes.
        m.Write(x, 3);
        EXPECT_EQ(m.GetSize(), 1002u);
    }
    EXPECT_EQ(std::filesystem::file_size(path), 1002u);
    std::filesystem::remove(path);
}

TEST(MediaTest, FileMediumRefusesMissingFilesAndDirectories) {
    const struct {
        std::string path;
        std::uint32_t code;
    } cases[] = {
        {TempPath("no-such-image.bin"), win::kErrorFileNotFound}, {TempPath(""), 0},  // a directory
    };
    for (const auto& c : cases) {
        try {
            dsk::FileMedia_t m(c.path, true);
            FAIL() << c.path;
        } catch (const win::FileError_t& e) {
            EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
            // Code 0 marks the directory case, whose error code is not checked; both cases must
            // name the path in the message.
            if (c.code != 0) {
                EXPECT_EQ(e.ErrorCode(), c.code);
            }
        }
    }
}

}  // namespace
