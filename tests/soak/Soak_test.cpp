// Card-making runs under random faults, each followed by a check of what must survive any
// fault: the card opens again, every block its table listed before the run is still listed,
// a run that reported success left the repackaged file on the card exactly, no temporary
// file is left behind and the simulated card saw no rule broken.
//
// Every run draws its card and its fault from its own seed, so one run replays alone:
//   CW_SOAK_SEED=<seed> CW_SOAK_RUNS=1 test_soak
// CW_SOAK_RUNS (default 50) runs take the seeds CW_SOAK_SEED (default 1) upwards;
// CW_SOAK_VERBOSE=1 prints each run's fault and how the run ended.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RunFixture.h"
#include "thr/Event.h"
#include "usb/card/BadBlockTable.h"
#include "usb/card/DataCard.h"

namespace apptest {
namespace {

using namespace std::chrono_literals;

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

enum class Fault_t { PowerCut, Vanish, ReadDisturb, HangThenAbort };
constexpr const char* kFaultNames[] = {"power cut", "vanishing programmer", "read disturbances",
                                       "hang released by abort"};

struct Plan_t {
    std::vector<std::uint32_t> badBlocks;
    std::uint64_t fileSize = 0;
    Fault_t fault = Fault_t::PowerCut;
    std::uint64_t at = 0;    // operation, request or transfer number of the fault
    double point = 0;        // how much of the cut operation gets done
    double disturbRate = 0;  // added read disturbances (any fault)
    std::uint64_t simSeed = 1;

    std::string Describe() const {
        std::ostringstream s;
        s << kFaultNames[static_cast<int>(fault)] << " at " << at;
        if (fault == Fault_t::PowerCut) {
            s << " point " << point;
        }
        if (disturbRate > 0) {
            s << ", read disturbances " << disturbRate;
        }
        s << ", file " << fileSize << " bytes, bad blocks";
        for (std::uint32_t b : badBlocks) {
            s << " " << b;
        }
        return s.str();
    }
};

// A card of 512 blocks of 4 KiB: erasing it takes 512 operations, writing a file one per
// 256-byte page; the table work on top is small.
Plan_t PlanFor(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    Plan_t p;
    std::set<std::uint32_t> bad;
    for (std::uint64_t n = random() % 5; bad.size() < n;) {
        bad.insert(1 + static_cast<std::uint32_t>(random() % 511));
    }
    p.badBlocks.assign(bad.begin(), bad.end());
    p.fileSize = 8192 + random() % (300 * 1024);
    p.fault = static_cast<Fault_t>(random() % 4);
    const std::uint64_t operations = 512 + p.fileSize / 256 + 64;
    const std::uint64_t transfers = 512 + 64;
    switch (p.fault) {
        case Fault_t::PowerCut:
            p.at = 1 + random() % operations;
            // A quarter of the cuts fall between operations, the rest inside one.
            p.point =
                random() % 4 == 0 ? 0.0 : std::uniform_real_distribution<>(0.01, 0.99)(random);
            break;
        case Fault_t::Vanish:
            p.at = 1 + random() % (transfers + 200);
            break;
        case Fault_t::ReadDisturb:
            break;
        case Fault_t::HangThenAbort:
            p.at = 1 + random() % transfers;
            break;
    }
    if (p.fault == Fault_t::ReadDisturb || random() % 4 == 0) {
        p.disturbRate = std::uniform_real_distribution<>(0.001, 0.05)(random);
    }
    p.simSeed = random();
    return p;
}

class Soak : public RunFixture {
protected:
    // A new driver over the same bench: the next process that uses the programmer.
    void NewProcess() {
        const std::uint32_t raw = hook->rawPageSize;
        hook.reset();
        sim = std::make_shared<usb::sim::SimDriver_t>(folder);
        hook = std::make_shared<HookDriver_t>(sim);
        hook->rawPageSize = raw;
    }

    // One run under its plan; the broken invariants, empty when it held.
    std::vector<std::string> OneRun(const Plan_t& plan, bool& succeeded) {
        std::vector<std::string> broken;
        NewProcess();
        MakeCard(plan.badBlocks);
        const std::string data = MakeUpdateFile("update.vup", plan.fileSize);
        const auto expected = Repackaged(data);
        Configure([&](usb::sim::ProgrammerConfig_t& c) {
            c.Faults = {};
            c.Faults.Seed = plan.simSeed;
            c.Faults.ReadDisturbRate = plan.disturbRate;
            if (plan.fault == Fault_t::PowerCut) {
                c.Faults.PowerCutAfter = plan.at;
                c.Faults.PowerCutPoint = plan.point;
            } else if (plan.fault == Fault_t::Vanish) {
                c.Faults.VanishAfter = plan.at;
            } else if (plan.fault == Fault_t::HangThenAbort) {
                c.Faults.HangAfter = plan.at;
            }
        });
        NewProcess();
        if (plan.fault == Fault_t::HangThenAbort) {
            hook->beforeTransfer = [this, at = plan.at](std::uint64_t n) {
                if (n == at) {
                    loop->Post([this] { dialog->RequestCancel(); });
                }
            };
        }
        boxes.shown.clear();
        const Outcome_t o = Run(data, 120s);
        succeeded = o.done;
        if (EnvNumber("CW_SOAK_VERBOSE", 0) != 0) {
            std::string shown = o.done ? "success" : "";
            for (const auto& t : o.Texts()) {
                shown += " [" + t + "]";
            }
            for (const auto& f : o.fatal) {
                shown += " [fatal: " + f.message + "]";
            }
            std::printf("%s: %s\n", plan.Describe().c_str(), shown.c_str());
        }
        if (!o.workerEnded) {
            broken.push_back("the run did not end");
        }

        // The next process, with the faults gone.
        Configure([](usb::sim::ProgrammerConfig_t& c) { c.Faults = {}; });
        NewProcess();
        try {
            const thr::Event_t never(true, false);
            const auto card = usb::DataCard_t::OpenCard(*hook, never, deviceName);
            for (std::uint32_t b : plan.badBlocks) {
                if (!card->Table().IsBad(b)) {
                    broken.push_back("bad block " + std::to_string(b) + " left the table");
                }
            }
            if (card->Table().Count() != plan.badBlocks.size()) {
                broken.push_back("the table lists " + std::to_string(card->Table().Count()) +
                                 " blocks instead of " + std::to_string(plan.badBlocks.size()));
            }
        } catch (const std::exception& e) {
            broken.push_back(std::string("the card does not open: ") + e.what());
        }
        if (succeeded && broken.empty()) {
            try {
                if (ReadCard(expected.size()) != expected) {
                    broken.push_back("the run reported success but the card differs");
                }
            } catch (const std::exception& e) {
                broken.push_back(std::string("the card cannot be read: ") + e.what());
            }
        }
        if (!TempFiles().empty()) {
            broken.push_back("a temporary file was left: " + TempFiles()[0]);
        }
        if (Violations() != 0) {
            broken.push_back("the card saw " + std::to_string(Violations()) + " violations");
        }
        return broken;
    }
};

TEST_F(Soak, RunsUnderRandomFaultsKeepTheInvariants) {
    const std::uint64_t runs = EnvNumber("CW_SOAK_RUNS", 50);
    const std::uint64_t first = EnvNumber("CW_SOAK_SEED", 1);
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t failed = 0;
    std::uint64_t succeeded = 0;
    std::uint64_t byFault[4] = {0, 0, 0, 0};
    for (std::uint64_t seed = first; seed < first + runs; ++seed) {
        const Plan_t plan = PlanFor(seed);
        ++byFault[static_cast<int>(plan.fault)];
        bool ok = false;
        const auto broken = OneRun(plan, ok);
        succeeded += ok ? 1 : 0;
        if (!broken.empty()) {
            ++failed;
            std::string all;
            for (const auto& b : broken) {
                all += "\n  " + b;
            }
            ADD_FAILURE() << "soak run with seed " << seed << " (" << plan.Describe()
                          << ") broke:" << all << "\nreplay: CW_SOAK_SEED=" << seed
                          << " CW_SOAK_RUNS=1 test_soak";
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "soak: %llu runs from seed %llu in %.1f s: %llu reported success, %llu broke "
        "an invariant; faults: %llu power cuts, %llu vanishings, %llu read "
        "disturbances, %llu hangs\n",
        static_cast<unsigned long long>(runs), static_cast<unsigned long long>(first), seconds,
        static_cast<unsigned long long>(succeeded), static_cast<unsigned long long>(failed),
        static_cast<unsigned long long>(byFault[0]), static_cast<unsigned long long>(byFault[1]),
        static_cast<unsigned long long>(byFault[2]), static_cast<unsigned long long>(byFault[3]));
}

}  // namespace
}  // namespace apptest
