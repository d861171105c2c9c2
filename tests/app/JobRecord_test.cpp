// The job record file and the result of a run on several cards.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/JobRecord.h"

namespace apptest {
namespace {

using app::JobResult_t;

TEST(JobRecord, CombinedResultTakesTheMostSeriousCard) {
    struct Case_t {
        std::vector<JobResult_t> cards;
        JobResult_t combined;
    };
    const Case_t cases[] = {
        {{JobResult_t::Ok, JobResult_t::Ok}, JobResult_t::Ok},
        {{JobResult_t::Ok, JobResult_t::Refused, JobResult_t::Declined}, JobResult_t::Declined},
        {{JobResult_t::Refused, JobResult_t::Mismatch}, JobResult_t::Mismatch},
        {{JobResult_t::Mismatch, JobResult_t::Failed, JobResult_t::Ok}, JobResult_t::Failed},
        {{JobResult_t::Failed, JobResult_t::Cancelled}, JobResult_t::Cancelled},
        {{JobResult_t::Cancelled, JobResult_t::Fatal}, JobResult_t::Fatal},
        {{JobResult_t::DryRun, JobResult_t::DryRun}, JobResult_t::DryRun},
        {{}, JobResult_t::Failed},
    };
    for (const Case_t& c : cases) {
        EXPECT_EQ(app::CombinedResult(c.cards), c.combined);
    }
    EXPECT_EQ(app::JobExitCode(JobResult_t::Refused), 5);
    EXPECT_EQ(app::JobExitCode(JobResult_t::Mismatch), 4);
}

TEST(JobRecord, AppendingKeepsEveryEarlierLine) {
    const std::string path = std::string(std::getenv("CW_TEST_TMP")) + "/records.jsonl";
    // A line cut short by an earlier crash: the next record still gets a line of its own.
    std::ofstream(path, std::ios::trunc) << R"({"earlier":true})";
    app::JobRecord_t record;
    record.tool = "cardwright-cli";
    record.updateFile = "Prüf.vup";
    record.cards.resize(1);
    record.cards[0].result = JobResult_t::Mismatch;
    record.cards[0].firstMismatch = 4096;
    app::SettleRecord(record);
    app::AppendRecord(path, record);
    app::AppendRecord(path, record);

    std::ifstream in(path);
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"earlier":true})"));
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(lines[i]["updateFile"], "Prüf.vup");
        EXPECT_EQ(lines[i]["result"], "mismatch");
        EXPECT_EQ(lines[i]["exitCode"], 4);
        EXPECT_EQ(lines[i]["programmers"][0]["firstMismatch"], 4096);
        EXPECT_TRUE(lines[i]["imageSha256"].is_null());
    }
}

}  // namespace
}  // namespace apptest
