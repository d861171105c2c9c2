/*
 * Tests win::MappedFile_t, a mapping built over an open win::File_t from a protection and a size
 * given as two numbers, and win::MappedFileView_t, which maps a window of that mapping into
 * memory. Map takes an access mode, an offset given as two numbers and a length, and the tests map
 * with length 0 to reach the end of the file. The cases cover an empty file, reads at an unaligned
 * offset, the error types for bad requests, and a read-write mapping that grows the file and
 * writes through to it.
 */
#include "win/MappedFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FileFixture.h"
#include "glo/Exception.h"
#include "win/Error.h"
#include "win/MappedFileView.h"

namespace {

using MappedFileTest = cwtest::ScratchDirTest;

TEST_F(MappedFileTest, EmptyFileCannotBeMapped) {
    win::File_t f(MakeFile("empty", ""), win::kGenericRead, win::kOpenExisting);
    try {
        // An empty file with requested size 0, 0 gives nothing to map, so the constructor is
        // expected to throw with kErrorFileInvalid.
        win::MappedFile_t m(f, nullptr, win::kPageReadOnly, 0, 0);
        FAIL();
    } catch (const win::MappedFileError_t& e) {
        EXPECT_EQ(e.ErrorCode(), win::kErrorFileInvalid);
    }
}

TEST_F(MappedFileTest, ReadOnlyViewsShowTheFileAtAnyOffset) {
    std::string content(10000, '\0');
    // The bytes repeat a to z, so each offset holds a known byte and any window can be checked
    // against content.substr.
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>('a' + i % 26);
    }
    win::File_t f(MakeFile("data", content), win::kGenericRead, win::kOpenExisting);
    win::MappedFile_t m(f, nullptr, win::kPageReadOnly, 0, 0);
    EXPECT_EQ(m.Size(), content.size());

    win::MappedFileView_t whole;
    const void* base = whole.Map(m, win::kFileMapRead, 0, 0, 0);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(whole.Size(), content.size());
    EXPECT_EQ(std::memcmp(base, content.data(), content.size()), 0);
    whole.AdviseSequential();
    // The view is backed by the file, so after the first 8192 bytes are discarded the next memcmp
    // expects them to be read back from it unchanged.
    whole.Discard(0, 8192);
    EXPECT_EQ(std::memcmp(base, content.data(), content.size()), 0) << "discarded pages reload";
    // Mapping a view that is already mapped is an assertion, not an error code. Unmap resets
    // Address to null, and a second Unmap is harmless.
    EXPECT_THROW(whole.Map(m, win::kFileMapRead, 0, 0, 0), glo::Assert_t);
    whole.Unmap();
    EXPECT_EQ(whole.Address(), nullptr);
    whole.Unmap();

    win::MappedFileView_t part;
    // Offset 4097 sits on no round boundary, yet the returned pointer addresses byte 4097 itself,
    // as the compare with substr(4097, 10) shows.
    const auto* p = static_cast<const char*>(part.Map(m, win::kFileMapRead, 0, 4097, 10));
    EXPECT_EQ(std::string(p, 10), content.substr(4097, 10));
}

TEST_F(MappedFileTest, BadRequestsRaiseTheirErrors) {
    win::File_t f(MakeFile("data", "0123456789"), win::kGenericRead, win::kOpenExisting);
    // Mapping-level failures throw MappedFileError_t, while failures of a view further down throw
    // win::Error_t.
    EXPECT_THROW(win::MappedFile_t(f, nullptr, win::kPageReadWrite, 0, 0), win::MappedFileError_t)
        << "read-write mapping of a read-only file";
    EXPECT_THROW(win::MappedFile_t(f, nullptr, win::kPageReadOnly, 0, 11), win::MappedFileError_t);
    EXPECT_THROW(win::MappedFile_t(f, nullptr, win::kPageReadOnly, 0, 0, "shared"),
                 win::MappedFileError_t);
    win::MappedFile_t m(f, nullptr, win::kPageReadOnly, 0, 0);
    win::MappedFileView_t v;
    EXPECT_THROW(v.Map(m, win::kFileMapWrite, 0, 0, 0), win::Error_t);
    // Against this 10-byte file, offset 10 starts at the end, offset 4 with length 7 reaches byte
    // 11, and a nonzero first offset number lies far beyond it, so each is refused.
    EXPECT_THROW(v.Map(m, win::kFileMapRead, 0, 10, 0), win::Error_t);
    EXPECT_THROW(v.Map(m, win::kFileMapRead, 0, 4, 7), win::Error_t);
    EXPECT_THROW(v.Map(m, win::kFileMapRead, 1, 0, 1), win::Error_t);
    // A failed Map leaves the view unmapped.
    EXPECT_EQ(v.Address(), nullptr);
}

TEST_F(MappedFileTest, ReadWriteMappingGrowsTheFileAndWritesThrough) {
    const std::string path = MakeFile("grow", "ab");
    {
        win::File_t f(path, win::kGenericRead | win::kGenericWrite, win::kOpenExisting);
        // Asking for 5000 bytes read-write extends the 2-byte file to 5000 while the mapping is
        // open, which f.Size confirms.
        win::MappedFile_t m(f, nullptr, win::kPageReadWrite, 0, 5000);
        win::MappedFileView_t v;
        auto* p = static_cast<char*>(v.Map(m, win::kFileMapWrite, 0, 0, 0));
        EXPECT_EQ(p[1], 'b');
        p[4999] = 'z';
        EXPECT_EQ(f.Size(), 5000u);
    }
    // The scope above has closed the view, the mapping and the file. The byte written through
    // memory at 4999 is then read back with ordinary file reads.
    win::File_t f(path, win::kGenericRead, win::kOpenExisting);
    char last = 0;
    f.Seek(4999, win::kFileBegin);
    f.Read(&last, 1);
    EXPECT_EQ(last, 'z');
}

}  // namespace
