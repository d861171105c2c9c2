// VupFile_t over real files: validation as a stream, repackaging of several input
// files with progress, cancellation between inputs, and the failures that are file errors
// rather than malformed data.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "VupImage.h"
#include "VupRecords.h"
#include "app/Sha256.h"
#include "app/VupFile.h"
#include "app/VupFileSource.h"
#include "app/VupGenerator.h"
#include "dio/ExitThread.h"
#include "win/Error.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using app::VupFile_t;

class VupFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* root = std::getenv("CW_TEST_TMP");
        dir = fs::path(root != nullptr ? root : "/tmp") /
              ("vupfile-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Write(const std::string& name, const Bytes& b) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        return path;
    }
    static Bytes Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    std::string Generated(const std::string& name, std::uint64_t seed, std::uint64_t size) {
        vuptest::MemorySink_t sink;
        app::VupWriter_t writer(sink);
        app::vup::GeneratorOptions_t o;
        o.seed = seed;
        o.size = size;
        app::vup::Generate(o, writer);
        return Write(name, sink.bytes);
    }
    std::string Out() const { return (dir / "out.vup").string(); }

    static void ValidateFile(const std::string& path) {
        VupFile_t f(path, win::kGenericRead, win::kOpenExisting);
        f.Validate();
        f.Close();
    }

    fs::path dir;
};

// Records progress; sets the cancel event once a given number of inputs are done, which is
// in the middle of the build, after that input was copied and before the next one.
class CancellingProgress_t : public VupFile_t::Progress_t {
public:
    CancellingProgress_t(thr::Event_t& e, Count_t after) : cancel(e), cancelAfter(after) {}

protected:
    void OnChange() override {
        if (cancelAfter != 0 && CurrentLocked() == cancelAfter) {
            cancel.Set();
        }
    }

private:
    thr::Event_t& cancel;
    Count_t cancelAfter;
};

TEST_F(VupFileTest, ValidateReadsTheFile) {
    EXPECT_NO_THROW(ValidateFile(Generated("good.vup", 3, 3 << 20)));
    const std::string bad = Write("bad.vup", vuptest::VupImage_t::Valid().Checksum(1).bytes);
    try {
        ValidateFile(bad);
        ADD_FAILURE() << "accepted";
    } catch (const VupFile_t::BadVupFile_t& e) {
        EXPECT_STREQ(e.what(), "Invalid checksum");
    }
    // An empty file is a file error, not a malformed file.
    EXPECT_THROW(ValidateFile(Write("empty.vup", {})), win::Error_t);
    EXPECT_THROW(ValidateFile((dir / "missing.vup").string()), win::FileError_t);
}

// The digest taken in the validation pass is the whole file's, across every fill (3 MiB is
// six fills, with records straddling their ends); the digest itself against a known answer.
TEST_F(VupFileTest, ValidationDigestsTheWholeFile) {
    const std::string path = Generated("good.vup", 5, (3 << 20) + 77);
    VupFile_t file(path, win::kGenericRead, win::kOpenExisting);
    app::Sha256_t streamed;
    file.Validate(&streamed);
    const Bytes bytes = Read(path);
    app::Sha256_t whole;
    whole.Update(bytes.data(), bytes.size());
    EXPECT_EQ(streamed.Hex(), whole.Hex());

    app::Sha256_t abc;
    abc.Update("a", 1);
    abc.Update("bc", 2);
    EXPECT_EQ(abc.Hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A file cut short after its size was taken ends as a malformed input, with no fault, both
// in the first fill and in a later one.
TEST_F(VupFileTest, AFileThatShrinksWhileReadIsRejected) {
    for (const std::uint64_t cut : {std::uint64_t{1000}, std::uint64_t{3} << 20}) {
        const std::string path = Generated("shrinks.vup", 4, 5 << 20);
        VupFile_t f(path, win::kGenericRead, win::kOpenExisting);
        app::VupFileSource_t source(f);
        fs::resize_file(path, cut);
        try {
            app::VupReader_t(source).Validate();
            ADD_FAILURE() << "accepted";
        } catch (const VupFile_t::BadVupFile_t& e) {
            EXPECT_STREQ(e.what(), "The file changed while it was read") << cut;
        }
    }
}

TEST_F(VupFileTest, BuildsFromSeveralFilesWithProgress) {
    const std::vector<std::string> inputs = {Generated("a.vup", 1, 5 << 20),
                                             Write("b.vup", vuptest::VupImage_t::Valid().bytes),
                                             Generated("c.vup", 2, 5000)};
    thr::Event_t cancel(true, false);
    VupFile_t::Progress_t progress;
    {
        VupFile_t out(Out(), win::kGenericWrite, win::kCreateAlways);
        out.BuildUpdate(inputs, cancel, progress);
        out.Close();
    }
    EXPECT_NO_THROW(ValidateFile(Out()));
    const auto snap = progress.Read();
    EXPECT_EQ(snap.phase, usb::Phase_t::BuildingUpdate);
    EXPECT_EQ(snap.current, 3u);
    EXPECT_EQ(snap.total, 3u);

    // The same build with no inputs is the common leading block and the end record.
    VupFile_t::Progress_t progress0;
    {
        VupFile_t out((dir / "none.vup").string(), win::kGenericWrite, win::kCreateAlways);
        out.BuildUpdate({}, cancel, progress0);
    }
    const Bytes none = Read((dir / "none.vup").string());
    const Bytes full = Read(Out());
    ASSERT_EQ(none.size(), 4105u);
    EXPECT_TRUE(std::equal(none.begin(), none.begin() + 4101, full.begin()));
    EXPECT_EQ(Bytes(full.end() - 4, full.end()), (Bytes{0xFF, 0xFF, 0, 0}));
}

TEST_F(VupFileTest, CancelTakesEffectBeforeTheNextInput) {
    const std::vector<std::string> inputs = {
        Write("a.vup", vuptest::VupImage_t::Valid().Record(6, std::string("first")).bytes),
        Write("b.vup", vuptest::VupImage_t::Valid().Record(7, std::string("second")).bytes)};
    for (std::uint64_t after : {0, 1}) {
        thr::Event_t cancel(true, after == 0);
        CancellingProgress_t progress(cancel, after);
        std::size_t failedAt = 99;
        {
            VupFile_t out(Out(), win::kGenericWrite, win::kCreateAlways);
            EXPECT_THROW(out.BuildUpdate(inputs, cancel, progress, &failedAt), dio::ExitThread_t);
        }
        EXPECT_EQ(progress.Current(), after);
        EXPECT_EQ(failedAt, after);
        // Input a was copied whole, with its checksum record, and nothing of input b.
        const Bytes out = Read(Out());
        const std::size_t want = 4101 + (after == 1 ? 4 + 5 + 5 : 0);
        EXPECT_EQ(out.size(), want) << after;
    }
}

TEST_F(VupFileTest, FileErrorsNameTheInputOrTheOutput) {
    const std::string good = Generated("good.vup", 5, 10000);
    const std::string empty = Write("empty.vup", {});
    const std::string bad = Write("bad.vup", vuptest::VupImage_t::Valid().End().Raw({1}).bytes);
    const struct {
        std::vector<std::string> inputs;
        std::size_t failedAt;
        const char* badMessage;  // null: a file error
    } cases[] = {
        {{good, (dir / "missing.vup").string()}, 1, nullptr},
        {{empty, good}, 0, nullptr},
        {{good, good, bad}, 2, "Invalid file length"},
    };
    for (const auto& c : cases) {
        thr::Event_t cancel(true, false);
        VupFile_t::Progress_t progress;
        std::size_t failedAt = 99;
        VupFile_t out(Out(), win::kGenericWrite, win::kCreateAlways);
        try {
            out.BuildUpdate(c.inputs, cancel, progress, &failedAt);
            ADD_FAILURE() << "no failure";
        } catch (const VupFile_t::BadVupFile_t& e) {
            ASSERT_NE(c.badMessage, nullptr);
            EXPECT_STREQ(e.what(), c.badMessage);
        } catch (const win::Error_t&) {
            EXPECT_EQ(c.badMessage, nullptr);
        }
        EXPECT_EQ(failedAt, c.failedAt);
    }
    // A device that takes no data: the output's write fails.
    if (fs::exists("/dev/full")) {
        thr::Event_t cancel(true, false);
        VupFile_t::Progress_t progress;
        std::size_t failedAt = 99;
        VupFile_t out("/dev/full", win::kGenericWrite, win::kOpenExisting);
        EXPECT_THROW(out.BuildUpdate({good}, cancel, progress, &failedAt), win::Error_t);
        EXPECT_EQ(failedAt, VupFile_t::kOutput);
    }
}

}  // namespace
