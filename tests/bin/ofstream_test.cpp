/*
 * Tests bin::ofstream in its two modes against real files in a folder made for each test. Replace
 * mode leaves only the new bytes, even when the old file was longer. Atomic mode writes to a
 * temporary file beside the output, and only Commit puts that file in the output's place.
 * Destroying an atomic stream without Commit removes the temporary file and keeps the old output
 * unchanged. The checks read files back byte for byte and list the folder to prove no temporary
 * file remains. They also check that a thrown win::FileError_t names the output path and carries
 * its error code.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bin/ofstream.h"
#include "win/Error.h"

namespace {

namespace fs = std::filesystem;
using bin::byte;

std::vector<byte> Sequence(std::size_t n, byte seed) {
    std::vector<byte> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Bytes step by 13 from the seed and wrap modulo 256, so different seeds give different
        // files of the same length.
        v[i] = static_cast<byte>(i * 13 + seed);
    }
    return v;
}

std::vector<byte> Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // istreambuf_iterator reads every byte unformatted, so zero and whitespace bytes are kept.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Put(const fs::path& path, const std::vector<byte>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no set order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

// A folder of its own for each test, removed afterwards.
class OutputFolder : public ::testing::Test {
protected:
    OutputFolder() {
        const char* tmp = std::getenv("CW_TEST_TMP");
        // The folder is named after the running test, so each test has its own. Anything left from
        // an earlier run is removed first.
        folder = fs::path(tmp ? tmp : "/tmp") /
                 ("ofstream_" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    ~OutputFolder() override { fs::remove_all(folder); }

    fs::path folder;
};

TEST_F(OutputFolder, ReplaceWritesSmallAndLargePiecesAndSeeksBack) {
    const auto big = Sequence(bin::ofstream::kBufferSize + 17, 3);
    const fs::path path = folder / "out.bin";
    Put(path, Sequence(5 * bin::ofstream::kBufferSize, 9));  // longer than what replaces it
    {
        bin::ofstream out(path.string());
        out.writeU32(0xDDCCBBAAu);
        // A single write longer than kBufferSize.
        out.write(big.data(), static_cast<std::uint32_t>(big.size()));
        EXPECT_EQ(out.tellp(), static_cast<std::int64_t>(4 + big.size()));
        // Seeking back and writing one byte changes only offset 1: the 0xBB of the U32 becomes
        // 0x11 in the expected bytes.
        out.seekp(1);
        out.writeU8(0x11);
        EXPECT_EQ(out.tellp(), 2);
        // Commit runs inside the block. Leaving the block destroys the stream before Contents
        // reads the file.
        out.Commit();
    }
    auto expected = std::vector<byte>{0xAA, 0x11, 0xCC, 0xDD};
    expected.insert(expected.end(), big.begin(), big.end());
    EXPECT_EQ(Contents(path), expected);
}

TEST_F(OutputFolder, AtomicOutputChangesOnlyAtCommit) {
    const fs::path path = folder / "card.raw";
    const auto before = Sequence(100, 1);
    const auto after = Sequence(3 * bin::ofstream::kBufferSize, 2);
    Put(path, before);
    {
        bin::ofstream out(path.string(), bin::ofstream::Mode_t::Atomic);
        out.write(after.data(), static_cast<std::uint32_t>(after.size()));
        // Before Commit, the output still holds the old 100 bytes.
        EXPECT_EQ(Contents(path), before);
        EXPECT_EQ(Names(folder).size(), 2u);  // the output and one temporary file
        out.Commit();
        EXPECT_EQ(Contents(path), after);
    }
    // Once the stream is destroyed, only the output remains, now holding the committed data.
    EXPECT_EQ(Names(folder), std::vector<std::string>{"card.raw"});
}

TEST_F(OutputFolder, AtomicOutputWithoutCommitLeavesNothingBehind) {
    const fs::path existing = folder / "kept.raw";
    Put(existing, Sequence(10, 4));
    {
        // Both atomic streams are dropped without Commit. One covers an existing file, the other a
        // path that does not exist yet.
        bin::ofstream out(existing.string(), bin::ofstream::Mode_t::Atomic);
        out.writeU64(1);
        bin::ofstream fresh((folder / "new.raw").string(), bin::ofstream::Mode_t::Atomic);
        fresh.writeU64(2);
    }
    // No temporary file survives, and no new.raw appears.
    EXPECT_EQ(Names(folder), std::vector<std::string>{"kept.raw"});
    EXPECT_EQ(Contents(existing), Sequence(10, 4));
}

TEST_F(OutputFolder, AtomicOutputReplacesASymbolicLinkNotItsTarget) {
    const fs::path target = folder / "target.bin";
    const fs::path link = folder / "link.bin";
    Put(target, Sequence(10, 5));
    fs::create_symlink(target, link);
    // Committing through a symbolic link replaces the link itself with a regular file, and the
    // target keeps its ten bytes.
    bin::ofstream out(link.string(), bin::ofstream::Mode_t::Atomic);
    out.writeU16(0xBEEF);
    out.Commit();
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(Contents(link), (std::vector<byte>{0xEF, 0xBE}));
    EXPECT_EQ(Contents(target), Sequence(10, 5));
}

TEST_F(OutputFolder, FailuresNameTheOutputPath) {
    const std::string missing = (folder / "no-such-folder" / "out.bin").string();
    // The parent folder is missing, so opening fails in both modes with kErrorFileNotFound.
    for (const auto mode : {bin::ofstream::Mode_t::Replace, bin::ofstream::Mode_t::Atomic}) {
        try {
            bin::ofstream out(missing, mode);
            // ADD_FAILURE rather than FAIL, so the loop still checks the other mode.
            ADD_FAILURE() << "opened " << missing;
        } catch (const win::FileError_t& e) {
            EXPECT_NE(std::string(e.what()).find("Path: " + missing), std::string::npos)
                << e.what();
            // ErrorCode keeps the platform error number beside the message text.
            EXPECT_EQ(e.ErrorCode(), win::kErrorFileNotFound);
        }
    }

    // A folder in the output's place: the rename fails, and the temporary file goes.
    const fs::path occupied = folder / "occupied";
    fs::create_directories(occupied / "inner");
    try {
        bin::ofstream out(occupied.string(), bin::ofstream::Mode_t::Atomic);
        out.writeU8(1);
        out.Commit();
        ADD_FAILURE() << "replaced a folder";
    } catch (const win::FileError_t& e) {
        EXPECT_NE(std::string(e.what()).find("Path: " + occupied.string()), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(Names(folder), std::vector<std::string>{"occupied"});
}

}  // namespace
