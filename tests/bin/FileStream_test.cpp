/*
 * Tests bin::ifstream against real files written to a scratch folder: reads, readSome, ignore,
 * peek and seekg near the end of a ten-byte file, flags set by hand, a path that cannot be opened,
 * mixed-size reads across the internal buffer, and offsets past 4 GiB in a sparse file. The checks
 * follow one rule: a read that cannot be fully met sets fail and moves nothing, while readSome and
 * ignore stop at the end, set eof and stay good. File contents come from a simple formula, so the
 * expected bytes can be recomputed anywhere.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bin/ifstream.h"

namespace {

using bin::byte;

// Per process: the tests of one fixture rewrite the same file and may run side by side.
std::string ScratchPath(const std::string& name) {
    const char* dir = std::getenv("CW_TEST_TMP");
    return std::string(dir ? dir : "/tmp") + "/bin_" + std::to_string(::getpid()) + "_" + name;
}

std::string WriteFile(const std::string& name, const std::vector<byte>& bytes) {
    const std::string path = ScratchPath(name);
    // The temporary ofstream is flushed and closed when the full expression ends, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::vector<byte> Sequence(std::size_t n) {
    std::vector<byte> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The cast wraps values modulo 256: index 4 gives 29 and index 9 gives 64. Neighbouring
        // bytes always differ by 7, so a read from the wrong offset shows up.
        v[i] = static_cast<byte>(i * 7 + 1);
    }
    return v;
}

class TenByteFile : public ::testing::Test {
protected:
    ~TenByteFile() override { ::unlink(path.c_str()); }
    // The member initializer runs for every test, so each test gets a freshly written file that
    // the destructor removes afterwards.
    std::string path = WriteFile("ten", Sequence(10));
};

TEST_F(TenByteFile, ReadStopsShortOfTheEndWithoutTransferring) {
    bin::ifstream in(path);
    ASSERT_TRUE(in.good());
    EXPECT_EQ(in.size(), 10u);
    byte out[4] = {};
    in.read(out, 4);
    // Two four-byte reads consume bytes 0 to 7, which leaves bytes 4 to 7 in out; that is why
    // index 4 is checked.
    in.read(out, 4);
    EXPECT_TRUE(in.good());
    EXPECT_FALSE(in.eof());
    EXPECT_EQ(in.tellg(), 8);
    EXPECT_EQ(out[0], Sequence(10)[4]);

    // A second stream on the same file has its own position and flags.
    bin::ifstream some(path);
    some.seekg(8);
    // Only two bytes are left after offset 8, so readSome copies those two, sets eof and keeps the
    // stream good.
    some.readSome(out, 4);
    EXPECT_EQ(some.gcount(), 2u);
    EXPECT_TRUE(some.eof());
    EXPECT_TRUE(some.good());
    EXPECT_EQ(out[1], Sequence(10)[9]);

    const byte before = out[0];
    // A four-byte read with two bytes left fails as a whole, and both the buffer and the position
    // stay as they were.
    in.read(out, 4);
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(out[0], before) << "a failed read transfers nothing";
    EXPECT_EQ(in.tellg(), 8);
}

TEST_F(TenByteFile, IgnoreClampsToTheEndAndSetsEof) {
    bin::ifstream in(path);
    // Skipping 100 bytes of a ten-byte file stops at offset 10 instead of failing.
    in.ignore(100);
    EXPECT_EQ(in.tellg(), 10);
    EXPECT_TRUE(in.eof());
    EXPECT_TRUE(in.good());
    // At the end, peek returns -1 without setting a flag, but readByte fails.
    EXPECT_EQ(in.peek(), -1);
    in.readByte();
    EXPECT_TRUE(in.fail());
}

TEST_F(TenByteFile, SeekToTheEndIsAllowedAndPastItFails) {
    bin::ifstream in(path);
    // An offset equal to the size is a valid position. One past it fails and leaves the position
    // where it was.
    in.seekg(10);
    EXPECT_TRUE(in.good());
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(in.peek(), -1);
    in.seekg(11);
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(in.tellg(), 10);
}

TEST_F(TenByteFile, PeekDoesNotConsumeAndSetstateFollowsItsBits) {
    bin::ifstream in(path);
    in.seekg(3);
    EXPECT_EQ(in.peek(), Sequence(10)[3]);
    EXPECT_EQ(in.peek(), Sequence(10)[3]);
    EXPECT_EQ(in.readByte(), Sequence(10)[3]);

    // setstate replaces the flags with the given bits, so passing 0 clears them again.
    in.setstate(bin::istream::eofbit);
    EXPECT_TRUE(in.eof());
    EXPECT_EQ(in.peek(), -1);
    in.seekg(0);
    EXPECT_TRUE(in.eof()) << "seeking leaves eof as it was";
    in.setstate(0);
    EXPECT_EQ(in.readByte(), Sequence(10)[0]);

    // For a file stream badbit does not clear: setstate(0) leaves it set, and tellg reports -1
    // while the stream is bad.
    in.setstate(bin::istream::badbit);
    EXPECT_TRUE(in.bad());
    in.setstate(0);
    EXPECT_TRUE(in.bad()) << "a closed file stays closed";
    EXPECT_EQ(in.tellg(), -1);
}

TEST(FileStreamTest, MissingFileOrFolderIsBadFromTheStart) {
    // Neither a missing file nor the bare scratch prefix opens. bad is set in the constructor, and
    // reads then yield nothing.
    for (const std::string& path : {ScratchPath("does-not-exist"), ScratchPath("")}) {
        bin::ifstream in(path);
        EXPECT_TRUE(in.bad()) << path;
        EXPECT_FALSE(in.good());
        EXPECT_EQ(in.tellg(), -1);
        byte out[4] = {};
        in.readSome(out, 4);
        EXPECT_EQ(in.gcount(), 0u);
        EXPECT_EQ(in.peek(), -1);
    }
}

TEST(FileStreamTest, ChunkedReadsAcrossTheBufferMatchTheFile) {
    // Mixed read sizes cross the internal buffer's edges and take the direct path too.
    const std::size_t size = 3 * bin::ifstream::kBufferSize + 123;
    const std::vector<byte> data = Sequence(size);
    const std::string path = WriteFile("chunks", data);
    bin::ifstream in(path);
    ::unlink(path.c_str());  // the open stream keeps reading it
    std::vector<byte> got;
    // 4095 and kBufferSize + 5 straddle and exceed the buffer. Cycling through five sizes makes
    // the chunk edges fall at changing offsets.
    const std::uint32_t steps[] = {1, 4095, bin::ifstream::kBufferSize + 5, 17, 2048};
    // The loop ends on the eof that readSome sets at the end, and each pass appends only gcount
    // bytes.
    for (std::size_t i = 0; !in.eof(); ++i) {
        // Sized for the largest step, so no readSome writes past the array.
        byte chunk[bin::ifstream::kBufferSize + 5];
        in.readSome(chunk, steps[i % std::size(steps)]);
        ASSERT_TRUE(in.good());
        got.insert(got.end(), chunk, chunk + in.gcount());
    }
    EXPECT_EQ(got, data);
    EXPECT_EQ(in.remaining(), 0u);
}

TEST(FileStreamTest, PositionsBeyondFourGiBDoNotWrap) {
    const std::string path = ScratchPath("sparse");
    // 5 GiB plus six bytes. Offsets past 2^32 would wrap if they were held in 32 bits.
    const std::uint64_t size = (std::uint64_t{5} << 30) + 6;
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const byte tail[6] = {0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB};
    // ftruncate extends the file with a hole, so only the six tail bytes have to be written.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(::pwrite(fd, tail, sizeof tail, static_cast<off_t>(size - 6)), 6);
    ::close(fd);

    bin::ifstream in(path);
    EXPECT_EQ(in.size(), size);
    EXPECT_EQ(in.remaining(), size);
    // ignore takes a 64-bit count; skipping 4 GiB lands exactly on offset 2^32.
    in.ignore(std::uint64_t{4} << 30);
    EXPECT_EQ(in.tellg(), std::int64_t{4} << 30);
    in.seekg(size - 6);
    std::uint32_t a = 0;
    std::uint16_t b = 0;
    // The six bytes are read little-endian as a U32 and then a U16. Reaching the last byte sets
    // eof but not fail.
    in.readU32(a).readU16(b);
    EXPECT_TRUE(in.good());
    EXPECT_TRUE(in.eof());
    EXPECT_EQ(a, 0x12345678u);
    EXPECT_EQ(b, 0xABCDu);
    EXPECT_EQ(in.tellg(), static_cast<std::int64_t>(size));
    ::unlink(path.c_str());
}

}  // namespace
