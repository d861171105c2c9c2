// The job record file and the result of a run on several cards.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/JobRecord.h"
#include "win/Error.h"

namespace apptest {
namespace {

using app::Result_t;

TEST(JobRecord, CombinedResultTakesTheMostSeriousCard) {
    struct Case_t {
        std::vector<Result_t> cards;
        Result_t combined;
    };
    const Case_t cases[] = {
        {{Result_t::Ok, Result_t::Ok}, Result_t::Ok},
        {{Result_t::Ok, Result_t::Refused, Result_t::Declined}, Result_t::Declined},
        {{Result_t::Refused, Result_t::Mismatch}, Result_t::Mismatch},
        {{Result_t::Mismatch, Result_t::Failed, Result_t::Ok}, Result_t::Failed},
        {{Result_t::Failed, Result_t::Cancelled}, Result_t::Cancelled},
        {{Result_t::Cancelled, Result_t::Fatal}, Result_t::Fatal},
        {{Result_t::DryRun, Result_t::DryRun}, Result_t::DryRun},
        {{}, Result_t::Failed},
    };
    for (const Case_t& c : cases) {
        EXPECT_EQ(app::CombinedResult(c.cards), c.combined);
    }
    EXPECT_EQ(app::ExitCodeOf(Result_t::Refused), 5);
    EXPECT_EQ(app::ExitCodeOf(Result_t::Mismatch), 4);
}

TEST(JobRecord, AppendingKeepsEveryEarlierLine) {
    const std::string path = std::string(std::getenv("CW_TEST_TMP")) + "/records.jsonl";
    // A line cut short by an earlier crash: the next record still gets a line of its own.
    std::ofstream(path, std::ios::trunc) << R"({"earlier":true})";
    app::JobRecord_t record;
    record.tool = "cardwright-cli";
    record.updateFile = "Prüf.vup";
    record.cards.resize(1);
    record.cards[0].result = Result_t::Mismatch;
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

// A record of a run on several cards, a line of a few kilobytes.
app::JobRecord_t SampleRecord() {
    app::JobRecord_t record;
    record.tool = "cardwright-cli";
    record.updateFile = "update.vup";
    record.cards.resize(8);
    for (auto& card : record.cards) {
        card.deviceName = "\\\\.\\vlmr1200-0";
        card.result = Result_t::Ok;
        card.badBlocksBefore = std::vector<std::uint32_t>(40, 123456);
    }
    app::SettleRecord(record);
    return record;
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `body` in a child process; its exit code.
template <typename F>
int InChild(F&& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Processes that append to one record at the same moment, to a file whose last line was
// cut: the cut line is mended once, and every line after it is one whole record.
TEST(JobRecord, ProcessesAppendingAtOnceTakeTurns) {
    const std::string path = std::string(std::getenv("CW_TEST_TMP")) + "/concurrent.jsonl";
    const app::JobRecord_t record = SampleRecord();
    constexpr int kRounds = 60;
    constexpr int kProcesses = 8;
    for (int round = 0; round < kRounds; ++round) {
        std::ofstream(path, std::ios::trunc) << R"({"cut":)";
        // The children start together, once the parent closes the pipe they wait on.
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < kProcesses; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(start[1]);
                char c;
                [[maybe_unused]] const ssize_t n = ::read(start[0], &c, 1);
                try {
                    app::AppendRecord(path, record);
                } catch (...) {
                    ::_exit(1);
                }
                ::_exit(0);
            }
            children.push_back(pid);
        }
        ::close(start[0]);
        ::close(start[1]);
        for (const pid_t pid : children) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        std::ifstream in(path);
        std::string line;
        ASSERT_TRUE(std::getline(in, line));
        ASSERT_EQ(line, R"({"cut":)") << "round " << round;
        int records = 0;
        while (std::getline(in, line)) {
            ASSERT_FALSE(line.empty()) << "round " << round;
            EXPECT_EQ(nlohmann::json::parse(line)["tool"], "cardwright-cli");
            ++records;
        }
        ASSERT_EQ(records, kProcesses) << "round " << round;
    }
}

// A full disk while the record is written (here: the file size limit, which cuts the write
// short as a full file system does): the file goes back to what it held, and the failure
// names the file.
TEST(JobRecord, AFailedWriteLeavesNoPartialLine) {
    const std::string path = std::string(std::getenv("CW_TEST_TMP")) + "/full.jsonl";
    std::ofstream(path, std::ios::trunc) << "{\"earlier\":true}\n{\"cut\":";
    const std::string before = Contents(path);
    const app::JobRecord_t record = SampleRecord();
    const int code = InChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{before.size() + 700, before.size() + 700};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return 2;
        }
        try {
            app::AppendRecord(path, record);
        } catch (const win::FileError_t& e) {
            return e.Path() == path ? 0 : 3;
        }
        return 4;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Contents(path), before);
}

}  // namespace
}  // namespace apptest
