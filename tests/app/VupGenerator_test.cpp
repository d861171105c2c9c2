// The synthetic file generator: exact sizes, files that validate, reproducibility, and each
// malformation rejected with its message.

#include <gtest/gtest.h>

#include <string>

#include "VupRecords.h"
#include "app/VupBadFile.h"
#include "app/VupBuilder.h"
#include "app/VupGenerator.h"
#include "app/VupReader.h"

namespace {

using app::vup::GeneratorOptions_t;
using app::vup::Malformation_t;

// Runs the generator into an in-memory sink through a writer and hands back the bytes it produced.
std::vector<std::uint8_t> Generate(const GeneratorOptions_t& o) {
    vuptest::MemorySink_t sink;
    app::VupWriter_t writer(sink);
    app::vup::Generate(o, writer);
    return sink.bytes;
}

// Only BadVupFile_t is caught and turned into its message. Any other exception leaves the function
// and fails the test.
std::string ValidateMessage(const std::vector<std::uint8_t>& b) {
    try {
        app::VupReader_t(b.data(), b.size()).Validate();
        return "";
    } catch (const app::BadVupFile_t& e) {
        return e.what();
    }
}

TEST(VupGenerator, WritesExactSizesThatValidate) {
    for (bool end : {true, false}) {
        // Each combination of end record, size and record-data limit gets its own seed, e.g. size
        // 4096 with maxData 3 gives seed 28675.
        for (std::uint64_t size : {13, 17, 18, 19, 20, 21, 22, 30, 4096, 70000, 300001}) {
            for (std::uint16_t maxData : {0, 3, 200, 65535}) {
                GeneratorOptions_t o;
                o.seed = size * 7 + maxData;
                o.size = size;
                o.endRecord = end;
                o.maxRecordData = maxData;
                // Varies the checksum spacing with the size: 13 gives 3, 4096 gives 1, 70000 gives
                // 0.
                o.checksumEvery = static_cast<std::uint32_t>(size % 5);
                // The smallest size depends on the options, so the generator is asked for it
                // rather than the test fixing a threshold. Anything below it must be refused
                // instead of producing a file of the wrong size.
                if (size < app::vup::MinimumSize(o)) {
                    EXPECT_THROW(Generate(o), std::invalid_argument);
                    continue;
                }
                const auto b = Generate(o);
                EXPECT_EQ(b.size(), size) << size << " " << maxData << " " << end;
                EXPECT_EQ(ValidateMessage(b), "") << size << " " << maxData << " " << end;
            }
        }
    }
}

TEST(VupGenerator, SameSeedSameBytesAndSeveralRecordTypes) {
    GeneratorOptions_t o;
    o.size = 200000;
    o.seed = 42;
    o.maxRecordData = 2000;
    const auto a = Generate(o);
    EXPECT_EQ(a, Generate(o));
    o.seed = 43;
    EXPECT_NE(a, Generate(o));
    // Type 3 marks slot 3 and type 7 marks slot 0. All six slots must be marked somewhere in
    // 200000 bytes with records of up to 2000 data bytes.
    bool seen[6] = {};
    for (const auto& r : vuptest::Records(a)) {
        seen[r.type < 6 ? r.type : 0] = true;
    }
    for (int t = 0; t < 6; ++t) {
        EXPECT_TRUE(seen[t]) << "type " << t << " (0 stands for content types)";
    }
}

// Each malformation carries two expected messages, one from validation and one from the builder.
// They differ only for AfterEnd, which validation accepts but the builder rejects.
TEST(VupGenerator, MalformationsAreRejected) {
    const struct {
        Malformation_t m;
        const char* validate;
        const char* build;
    } cases[] = {
        {Malformation_t::Header, "Invalid header", "Invalid header"},
        {Malformation_t::Version, "Invalid format version", "Invalid format version"},
        {Malformation_t::Checksum, "Invalid checksum", "Invalid checksum"},
        {Malformation_t::ChecksumLength, "Invalid record", "Invalid record"},
        {Malformation_t::StrayByte, "Invalid file length", "Invalid file length"},
        {Malformation_t::TruncatedData, "Invalid data", "Invalid data"},
        {Malformation_t::AfterEnd, "", "Invalid file length"},
    };
    for (const auto& c : cases) {
        GeneratorOptions_t o;
        o.size = 50000;
        o.malformation = c.m;
        const auto b = Generate(o);
        EXPECT_EQ(ValidateMessage(b), c.validate) << c.build;
        std::string built;
        try {
            vuptest::MemorySink_t sink;
            app::VupWriter_t writer(sink);
            // Feeds the malformed bytes to the builder as one input. If the builder accepts them,
            // built stays empty and the comparison fails.
            app::VupBuilder_t(writer).AddInput(b.data(), b.size());
        } catch (const app::BadVupFile_t& e) {
            built = e.what();
        }
        EXPECT_EQ(built, c.build);
    }
}

}  // namespace
