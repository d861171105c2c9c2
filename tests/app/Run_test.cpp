// The card-making run end to end on the simulated programmer.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "RunFixture.h"
#include "app/UsbXferThrd.h"
#include "dio/ExitThread.h"
#include "dio/UIAccessPoint.h"
#include "err/FatalDialog.h"
#include "err/FatalDialogRef.h"
#include "glo/Exception.h"
#include "thr/Event.h"
#include "tui/MessageBoxIntf.h"
#include "tui/ProgressDlgServer.h"
#include "tui/ProxyMessageBox.h"
#include "tui/ProxyProgressDlg.h"
#include "usb/device/EzUsbDevice.h"
#include "usb/device/ProgrammerList.h"
#include "usb/sim/CardFile.h"
#include "win/TempFolder.h"

namespace apptest {
namespace {

using namespace std::chrono_literals;

// Box texts are compared verbatim with what the scripted boxes recorded, so their line breaks are
// part of each expectation.
constexpr char kNoSpace[] =
    "The data card does not have sufficient space for the data.\nPlease insert another card "
    "and try again.";
// In the case table below, kAsk2 is shown only after a Yes to kAsk1, and kAsk1 appears only for a
// pre-programmed image.
constexpr char kAsk1[] =
    "You are about to erase map data that was\npre-programmed by Velmor.\n\nDo you wish to "
    "continue?";
constexpr char kAsk2[] =
    "CAUTION: The pre-programmed map data\nwill be PERMANENTLY lost.\n\nAre you sure you want "
    "to do this?";
// The demo refusal is a plain warning, while the two questions are Yes/No warnings; the image test
// checks box types this way.
constexpr char kDemo[] =
    "A demo card is in the programmer.\nPlease insert a different card and try again.";

using Texts = std::vector<std::string>;

// This is the normal path: one factory bad block, slow phases and a 300000-byte file. No box and
// no fatal report are expected, and the run ends done with the dialog still open (result None)
// until RequestOk.
TEST_F(RunFixture, MakesTheCardFromTheRepackagedFile) {
    MakeCard({7});
    // Phases long enough for the watcher to show each one.
    SlowTiming();
    const std::string data = MakeUpdateFile("update.vup", 300000);
    const auto expected = Repackaged(data);

    const Outcome_t o = Run(data);

    EXPECT_TRUE(o.boxes.empty());
    EXPECT_TRUE(o.fatal.empty());
    // Finished: the dialog stays open until the operator's OK.
    EXPECT_TRUE(o.done);
    EXPECT_EQ(o.result, tui::DialogResult_t::None);
    EXPECT_EQ(dialog->captions, (Texts{"Making Card...", "Transfer Complete"}));
    EXPECT_EQ(dialog->ItemText(tui::kMiddleLine), "The card was successully programmed.");
    EXPECT_EQ(dialog->ItemText(tui::kTopLine), "");
    EXPECT_EQ(dialog->ItemText(tui::kBottomLine), "");
    EXPECT_FALSE(dialog->IsBarVisible());
    // Each phase was shown, in order.
    Texts phases;
    // middles records every text, including repeats from the refresh, so consecutive duplicates
    // are collapsed. For example, {"Erasing card...", "Erasing card...", "Transferring data..."}
    // becomes {"Erasing card...", "Transferring data..."}.
    for (const auto& m : dialog->middles) {
        if (phases.empty() || phases.back() != m) {
            phases.push_back(m);
        }
    }
    EXPECT_EQ(phases, (Texts{"Building update...", "Erasing card...", "Transferring data...",
                             "Verifying card...", "The card was successully programmed."}));
    // Only the operator's OK turns the open, finished dialog's result into Ok.
    EXPECT_TRUE(dialog->RequestOk());
    EXPECT_EQ(dialog->Result(), tui::DialogResult_t::Ok);

    EXPECT_EQ(ReadCard(expected.size()), expected);
    // The read-back comparison above proves little for a tiny file, so the repackaged size must be
    // at least 1024 bytes.
    ASSERT_GE(expected.size(), 1024u);
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ(Violations(), 0u);
}

// This is the capacity boundary: capacity + 1 bytes is refused before anything is erased, and
// exactly capacity bytes is written and read back whole. The six bad blocks lower the capacity
// below the chips' raw size.
TEST_F(RunFixture, FileExactlyAsLargeAsTheCardIsWrittenOneByteMoreIsRefused) {
    // 2 MiB less six bad blocks: room for a large file without a long test.
    MakeCard({100, 101, 102, 103, 104, 105});
    const std::uint64_t capacity = Capacity();
    {
        const std::string data = MakeUpdateFile("over.vup", capacity + 1);
        // The erase record is taken as a snapshot; an unchanged record after the refusal shows
        // that the size check came before any erase.
        const auto erasesBefore = Erases();
        const Outcome_t o = Run(data);
        EXPECT_EQ(o.Texts(), (Texts{kNoSpace}));
        EXPECT_EQ(o.boxes[0].type, tui::kMbWarning);
        EXPECT_EQ(o.result, tui::DialogResult_t::Cancel);
        EXPECT_EQ(Erases(), erasesBefore) << "nothing may be erased before the check";
        EXPECT_TRUE(TempFiles().empty());
    }
    // boxes.shown keeps growing across runs, so it is cleared before the second run.
    boxes.shown.clear();
    {
        const std::string data = MakeUpdateFile("exact.vup", capacity);
        const Outcome_t o = Run(data);
        // gtest evaluates the streamed message only when the check fails, so Texts()[0] is read
        // only when a box exists.
        EXPECT_TRUE(o.boxes.empty()) << o.Texts()[0];
        EXPECT_TRUE(o.done);
        EXPECT_EQ(ReadCard(capacity), Repackaged(data));
        EXPECT_EQ(Violations(), 0u);
        EXPECT_TRUE(TempFiles().empty());
    }
}

// Failures with a real cause on the simulator, each ending in its message and a closed dialog->
TEST_F(RunFixture, ExpectedFailuresShowTheirMessageAndCloseTheDialog) {
    // setUp may rewrite the data path and the device name before the run. message builds the
    // expected text from the final data path, since some cases change it.
    struct Case_t {
        const char* name;
        std::function<void(RunFixture&, std::string& data, std::string& device)> setUp;
        std::function<std::string(const std::string& data)> message;
    };
    const Case_t cases[] = {
        {"no card",
         [](RunFixture& f, std::string&, std::string&) {
             // Clearing Card leaves the programmer with no card inserted.
             f.Configure([](usb::sim::ProgrammerConfig_t& c) { c.Card.clear(); });
         },
         [](const std::string&) {
             return "There is no data card in the programmer.\nPlease insert a card and try "
                    "again.";
         }},
        {"unknown card",
         [](RunFixture& f, std::string&, std::string&) {
             // The card is designed with maker 0x98 and device 0x11, and the expected text reports
             // exactly that pair as unknown.
             usb::sim::CardFile_t::Create(f.bench->CardPath("odd"),
                                          usb::sim::CardFile_t::DesignForCard(0x98, 0x11, 1));
             f.Configure([](usb::sim::ProgrammerConfig_t& c) { c.Card = "odd"; });
         },
         [](const std::string&) {
             return "An unrecognized data card is in the programmer.\nPlease insert a different "
                    "card and try again.\n\nUnknown data card (Mfr=0x98 Dev=0x11)";
         }},
        {"missing programmer",
         [](RunFixture&, std::string&, std::string& device) {
             // Only programmer 0 exists on the bench, so the name of programmer 5 cannot be found.
             device = usb::ProgrammerDeviceName(5);
         },
         [](const std::string&) {
             return "The USB device could not be found.\nPlease connect the device and try "
                    "again.";
         }},
        {"corrupt update file",
         [](RunFixture& f, std::string& data, std::string&) {
             data = f.MakeUpdateFile("bad.vup", 50000);
             // Opening for both input and output keeps the file from being truncated. seekp(-1,
             // end) then places the write on the final byte, whose new value breaks the checksum.
             std::fstream file(data, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(-1, std::ios::end);
             file.put('\x5A');
         },
         [](const std::string& data) {
             return "Invalid checksum.\n" + data + " appears to be corrupted.";
         }},
        {"missing update file",
         [](RunFixture& f, std::string& data, std::string&) { data = f.folder + "/none.vup"; },
         [](const std::string& data) { return "Unable to open the data file: " + data; }},
        {"empty path", [](RunFixture&, std::string& data, std::string&) { data.clear(); },
         [](const std::string&) { return std::string("Unable to open the data file: "); }},
        {"unreadable card",
         [](RunFixture& f, std::string&, std::string&) {
             // Two bits of the card's stored data are flipped, which the run must report as an
             // unreadable card and not as a verify failure.
             usb::sim::CardFile_t card(f.bench->CardPath("card"), true);
             card.FlipBit(0, 3);
             card.FlipBit(0, 1500);
         },
         [](const std::string&) { return "The card cannot be read.\nPlease try re-writing it."; }},
    };
    // Each case gets a fresh card, and the recorded boxes and middle texts are cleared so one
    // case's leftovers cannot satisfy the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeCard();
        std::string data = MakeUpdateFile("update.vup", 50000);
        std::string device = deviceName;
        c.setUp(*this, data, device);
        boxes.shown.clear();
        dialog->middles.clear();
        const Outcome_t o = Run(data, device, 60s);
        EXPECT_EQ(o.Texts(), (Texts{c.message(data)}));
        // The type is checked only when a box was recorded, which avoids indexing an empty vector
        // after a failed text comparison.
        if (!o.boxes.empty()) {
            EXPECT_EQ(o.boxes[0].type, tui::kMbWarning);
        }
        EXPECT_EQ(o.result, tui::DialogResult_t::Cancel);
        EXPECT_TRUE(o.fatal.empty());
        EXPECT_TRUE(TempFiles().empty());
    }
}

// No card file named "lost" is ever created, so opening the programmer itself fails.
TEST_F(RunFixture, ProgrammerThatCannotBeUsedShowsTheDeviceProblem) {
    MakeCard();
    // The inserted card's file is gone: the programmer cannot be opened (not "not found").
    Configure([](usb::sim::ProgrammerConfig_t& c) { c.Card = "lost"; });
    const Outcome_t o = Run(MakeUpdateFile("update.vup", 50000));
    ASSERT_EQ(o.boxes.size(), 1u);
    // The error code after the prefix varies, so only the start of the text is compared.
    EXPECT_EQ(
        o.boxes[0].text.rfind("There is a problem with the USB device.\n\nWindows Error Code: ", 0),
        0u)
        << o.boxes[0].text;
    EXPECT_EQ(o.result, tui::DialogResult_t::Cancel);
}

// The program's temporary folder is replaced by a directory link into the test folder. The run
// must refuse it and report the path, not write through it.
TEST_F(RunFixture, UnusableTemporaryFolderIsShownAsTheSystemError) {
    MakeCard();
    const std::string data = MakeUpdateFile("update.vup", 50000);
    // The program's folder replaced by a link elsewhere: refused, not followed.
    const std::string programFolder = win::GetProgramTempFolder();
    const std::string target = folder + "/elsewhere";
    std::filesystem::create_directory(target);
    std::filesystem::remove_all(programFolder);
    // The link is made at the folder path without its final character, the form this code uses for
    // the folder's own name.
    std::filesystem::create_directory_symlink(target,
                                              programFolder.substr(0, programFolder.size() - 1));
    const Outcome_t o = Run(data);
    // The link is removed before the ASSERT below can return early, so later tests never see it.
    std::filesystem::remove(programFolder.substr(0, programFolder.size() - 1));
    ASSERT_EQ(o.boxes.size(), 1u);
    EXPECT_NE(o.boxes[0].text.find("Path: "), std::string::npos) << o.boxes[0].text;
    EXPECT_EQ(o.result, tui::DialogResult_t::Cancel);
    // An empty target shows that nothing was written through the link.
    EXPECT_TRUE(std::filesystem::is_empty(target));
}

// The hook turns losePage back off once it has delivered an erased page, so the check after the
// run confirms the fault really happened. A 200000-byte file reaches past losePageAfter (32 KiB)
// into the write run.
TEST_F(RunFixture, VerifyMismatchIsReported) {
    MakeCard();
    hook->losePage = true;
    const Outcome_t o = Run(MakeUpdateFile("update.vup", 200000));
    EXPECT_FALSE(hook->losePage) << "no page was lost";
    EXPECT_EQ(o.Texts(),
              (Texts{"The data on the card could not be verified.\nThe card may be defective."}));
    EXPECT_EQ(o.result, tui::DialogResult_t::Cancel);
    EXPECT_TRUE(TempFiles().empty());
}

// Cards that already hold an image: the questions and the demo refusal.
TEST_F(RunFixture, ImageOnTheCardLeadsToQuestionsAndRefusals) {
    // answers is consumed in order, and ScriptedBoxes_t answers No once the list runs out. made
    // says whether the card ends up written.
    struct Case_t {
        const char* name;
        bool demo;
        bool preprogrammed;
        std::deque<std::int32_t> answers;
        Texts shown;
        bool made;
    };
    const Case_t cases[] = {
        {"pre-programmed, No", false, true, {tui::kIdNo}, {kAsk1}, false},
        {"pre-programmed, Yes then No",
         false,
         true,
         {tui::kIdYes, tui::kIdNo},
         {kAsk1, kAsk2},
         false},
        {"pre-programmed, Yes twice",
         false,
         true,
         {tui::kIdYes, tui::kIdYes},
         {kAsk1, kAsk2},
         true},
        {"ordinary image", false, false, {}, {}, true},
        {"demo", true, false, {}, {kDemo}, false},
        {"pre-programmed demo",
         true,
         true,
         {tui::kIdYes, tui::kIdYes},
         {kAsk1, kAsk2, kDemo},
         false},
    };
    // The rows trace the question flow. A No to either question stops the run; Yes twice makes the
    // card; a demo image is refused after both questions when it is also pre-programmed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeCard();
        app::UsbMediaImage_t image;
        image.demo = c.demo;
        // imageFlags 0 marks the image as pre-programmed and 1 as ordinary, matching the two kinds
        // in the table.
        image.imageFlags = c.preprogrammed ? 0 : 1;
        PutImage(image);
        boxes.shown.clear();
        boxes.answers = c.answers;
        const Outcome_t o = Run(MakeUpdateFile("update.vup", 40000));
        EXPECT_EQ(o.Texts(), c.shown);
        for (std::size_t i = 0; i < o.boxes.size(); ++i) {
            EXPECT_EQ(o.boxes[i].type,
                      o.boxes[i].text == kDemo ? tui::kMbWarning : tui::kMbWarningYesNo);
        }
        EXPECT_EQ(o.done, c.made);
        // A made card leaves the dialog open awaiting OK (None), while every refusal closes it
        // with Cancel.
        EXPECT_EQ(o.result, c.made ? tui::DialogResult_t::None : tui::DialogResult_t::Cancel);
        EXPECT_TRUE(TempFiles().empty());
    }
}

// The operator aborts while each phase is shown: no message, the worker ends at once.
TEST_F(RunFixture, AbortInEachPhaseEndsQuietly) {
    // For each phase, onMiddle posts a cancel when that phase's text first arrives. The cancel
    // then runs as its own task on the test loop, after the dialog has finished handling the text.
    for (const char* phase :
         {"Building update...", "Erasing card...", "Transferring data...", "Verifying card..."}) {
        SCOPED_TRACE(phase);
        MakeCard();
        SlowTiming();
        // A 400000-byte file with slow timing keeps each phase up long enough for the cancel to
        // land inside it.
        const std::string data = MakeUpdateFile("update.vup", 400000);
        boxes.shown.clear();
        dialog->onMiddle = [this, phase](const std::string& text) {
            if (text == phase) {
                loop->Post([this] { dialog->RequestCancel(); });
            }
        };
        const Outcome_t o = Run(data);
        // Dialog hooks carry over to later runs, so this one is cleared before the next phase's
        // iteration installs its own.
        dialog->onMiddle = {};
        EXPECT_TRUE(o.boxes.empty());
        EXPECT_TRUE(o.fatal.empty());
        EXPECT_EQ(o.result, tui::DialogResult_t::Cancel);
        EXPECT_FALSE(o.done);
        // lastStop below kStopBound shows the worker stopped within one abort round plus its
        // unwinding, not after a long blocked transfer.
        EXPECT_LT(lastStop, kStopBound);
        EXPECT_TRUE(TempFiles().empty());
    }
}

// whileShown cancels while kAsk1 is up, and the answers would otherwise lead on to kAsk2. Only
// kAsk1 being recorded proves the cancel stops further questions.
TEST_F(RunFixture, AbortWhileAQuestionIsUpAsksNothingMore) {
    MakeCard();
    app::UsbMediaImage_t image;
    image.imageFlags = 0;
    PutImage(image);
    boxes.answers = {tui::kIdYes, tui::kIdYes};
    boxes.whileShown = [this](const std::string&) { dialog->RequestCancel(); };
    const Outcome_t o = Run(MakeUpdateFile("update.vup", 40000));
    EXPECT_EQ(o.Texts(), (Texts{kAsk1}));
    EXPECT_TRUE(o.fatal.empty());
    EXPECT_EQ(o.result, tui::DialogResult_t::Cancel);
    EXPECT_LT(lastStop, kStopBound);
    EXPECT_TRUE(TempFiles().empty());
}

// Transfers that block in the driver until their pipe is aborted.
class BlockedTransferTest : public RunFixture {
protected:
    // Runs once to learn how many bulk transfers come before the transfer phase, then sets
    // the programmer's hang fault a little after that.
    void HangInTransferPhase(const std::string& data) {
        SlowTiming();
        std::uint64_t atTransfer = 0;
        hook->bulkTransfers = 0;
        // The refresh repeats the middle text, so the atTransfer == 0 guard keeps the count from
        // the first "Transferring data..." only. The lambda captures atTransfer by reference,
        // which is valid because Run returns before it goes out of scope.
        dialog->onMiddle = [&](const std::string& text) {
            if (text == "Transferring data..." && atTransfer == 0) {
                atTransfer = hook->bulkTransfers;
            }
        };
        ASSERT_TRUE(Run(data).done);
        dialog->onMiddle = {};
        ASSERT_GT(atTransfer, 0u);
        // The hang is set two transfers into the phase; for example, 37 transfers before the phase
        // gives hangAt 39. The counter is reset so the next run numbers its transfers from the
        // same start, which depends on that run issuing the same transfers in the same order.
        hangAt = atTransfer + 2;
        Configure([this](usb::sim::ProgrammerConfig_t& c) { c.Faults.HangAfter = hangAt; });
        hook->bulkTransfers = 0;
    }
    std::uint64_t hangAt = 0;
};

TEST_F(BlockedTransferTest, AbortReleasesABlockedTransferPromptly) {
    MakeCard();
    const std::string data = MakeUpdateFile("update.vup", 400000);
    HangInTransferPhase(data);
    // At the transfer that will hang, a cancel is posted, so the abort itself must release the
    // blocked transfer.
    hook->beforeTransfer = [this](std::uint64_t n) {
        if (n == hangAt) {
            loop->Post([this] { dialog->RequestCancel(); });
        }
    };
    const Outcome_t o = Run(data);
    hook->beforeTransfer = {};
    EXPECT_TRUE(o.boxes.empty());
    EXPECT_TRUE(o.fatal.empty());
    EXPECT_EQ(o.result, tui::DialogResult_t::Cancel);
    // The middle line is unchanged, which shows the cancel came during the transfer phase and
    // nothing was shown afterwards.
    EXPECT_EQ(dialog->ItemText(tui::kMiddleLine), "Transferring data...");
    EXPECT_LT(lastStop, kStopBound);
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(BlockedTransferTest, TransferAbortedByAnotherPartyShowsNothingAndLeavesTheDialog) {
    MakeCard();
    const std::string data = MakeUpdateFile("update.vup", 400000);
    HangInTransferPhase(data);
    std::thread other;
    hook->beforeTransfer = [&](std::uint64_t n) {
        if (n == hangAt) {
            // The abort comes from a separate device object on another thread, so the hook call on
            // the worker returns at once. The sleep gives the transfer time to reach the hang
            // before its pipes are aborted.
            other = std::thread([this] {
                std::this_thread::sleep_for(50ms);
                const thr::Event_t never(true, false);
                usb::EzUsbDevice_t(*hook, never, deviceName).AbortPipes();
            });
        }
    };
    const Outcome_t o = Run(data);
    hook->beforeTransfer = {};
    // The thread exists only if transfer hangAt was reached, so it is joined only when joinable.
    if (other.joinable()) {
        other.join();
    }
    EXPECT_TRUE(o.workerEnded);
    EXPECT_TRUE(o.boxes.empty());
    EXPECT_TRUE(o.fatal.empty());
    // An abort from outside ends the worker without a message and without closing the dialog, so
    // the result stays None and the card is not done.
    EXPECT_EQ(o.result, tui::DialogResult_t::None);
    EXPECT_FALSE(o.done);
    EXPECT_TRUE(TempFiles().empty());
}

// An acknowledgement that arrives garbled is no failure the run expects: the fatal-error
// path takes it (and appends it to the error report), the dialog closes, and the run's
// record says fatal.
TEST_F(RunFixture, GarbledAcknowledgementGoesToTheFatalPath) {
    MakeCard();
    // The simulator is told to garble an acknowledgement. recordFile makes the run append its job
    // record, whose first line is parsed below.
    Configure([](usb::sim::ProgrammerConfig_t& c) { c.Faults.GarbleAck = 3; });
    recordFile = folder + "/records.jsonl";
    const Outcome_t o = Run(MakeUpdateFile("update.vup", 40000));
    EXPECT_FALSE(o.done);
    // As in the capacity test, Texts()[0] is evaluated only if the check fails, that is, only when
    // a box exists.
    EXPECT_TRUE(o.boxes.empty()) << o.Texts()[0];
    EXPECT_EQ(o.result, tui::DialogResult_t::Cancel);
    ASSERT_EQ(o.fatal.size(), 1u);
    EXPECT_NE(o.fatal[0].file.find("DataCardDevice"), std::string::npos) << o.fatal[0].file;
    std::ifstream in(recordFile);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    const auto record = nlohmann::json::parse(line);
    EXPECT_EQ(record["result"], "fatal");
    EXPECT_EQ(record["exitCode"], 3);
}

TEST_F(RunFixture, FailedCallToTheUIThreadGoesToTheFatalPathOnTheWorker) {
    MakeCard();
    // Every message box call now fails on the UI side. The missing data file forces the run to
    // show one, so the failure lands in loop->failures and then in one fatal report from a file
    // under dio/.
    boxes.fail = true;
    const Outcome_t o = Run(folder + "/none.vup");
    EXPECT_EQ(loop->failures, (Texts{"the message box cannot be shown"}));
    ASSERT_EQ(o.fatal.size(), 1u);
    EXPECT_NE(o.fatal[0].file.find("dio/"), std::string::npos) << o.fatal[0].file;
    EXPECT_EQ(o.result, tui::DialogResult_t::None);
    EXPECT_TRUE(TempFiles().empty());
}

// The catch clauses for failures the simulator cannot cause.
TEST_F(RunFixture, UnexpectedFailuresGoToTheFatalDialogAndCloseIt) {
    // Each failure case is raised directly through RunGuarded on a hand-built worker. closes says
    // whether the dialog must end as Cancel, and an empty message means no fatal report is
    // expected.
    struct Case_t {
        const char* name;
        std::function<void()> raise;
        std::string message;
        std::string file;  // empty: the run's own unit
        bool closes;
    };
    // Trace of the table: the exit and terminate cases report nothing, and terminate also leaves
    // the dialog open. The OutOfRange case carries its own file and line. std exceptions report
    // their what() text, and a thrown int reports "Unknown error.".
    const Case_t cases[] = {
        {"exit", [] { throw dio::ExitThread_t(); }, "", "", true},
        {"terminate", [] { throw glo::Terminate_t(GLO_HERE); }, "", "", false},
        {"own exception", [] { throw glo::OutOfRange_t("lib/x.cpp", 70000, "too far"); }, "too far",
         "lib/x.cpp", true},
        {"bad_alloc", [] { throw std::bad_alloc(); }, std::bad_alloc().what(), "", true},
        {"logic_error", [] { throw std::logic_error("oops"); }, "oops", "", true},
        {"anything", [] { throw 42; }, "Unknown error.", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh loop, because the previous case's loop is closed at the end of
        // its iteration.
        loop = std::make_shared<TestLoop_t>();
        TestDialog_t dlg;
        err::FatalDialog_t served;
        err::FatalDialogRef_t servedRef(served);
        tui::ProgressDlgServer_t server(loop, dlg, boxes, servedRef);
        fatal->clear();
        thr::Event_t stop(true, false);
        bool finished = false;
        // The worker builds the run's own chain: an access point to the server's window, then
        // proxies for the dialog and the boxes. After RunGuarded it posts finished through the
        // loop, so the flag is set on the test thread that reads it.
        std::thread worker([&] {
            dio::UIAccessPoint_t access(server.Window(), dio::kCallMessage, stop);
            tui::ProxyProgressDlg_t dialogProxy(access);
            tui::ProxyMessageBox_t boxProxy(access);
            const std::string programmer = deviceName;
            const std::string file = "x.vup";
            app::UsbXferThrd_t run(access, dialogProxy, boxProxy, programmer, file, hook);
            run.RunGuarded(c.raise);
            loop->Post([&] { finished = true; });
        });
        // The worker's proxy calls run as tasks on this thread, so the loop has to be serviced
        // here until the worker posts finished.
        EXPECT_TRUE(loop->RunUntil([&] { return finished; }, 10s));
        worker.join();
        // The loop is closed before dlg and server go out of scope at the end of the iteration.
        loop->Close();
        EXPECT_EQ(dlg.Result(), c.closes ? tui::DialogResult_t::Cancel : tui::DialogResult_t::None);
        if (c.message.empty()) {
            EXPECT_TRUE(fatal->empty());
            continue;
        }
        ASSERT_EQ(fatal->size(), 1u);
        const auto& v = fatal->front();
        EXPECT_EQ(v.message, c.message);
        EXPECT_EQ(v.file, c.file.empty() ? "app/UsbXferThrd.cpp" : c.file);
        if (!c.file.empty()) {
            // Only the low 16 bits of the line survive: 70000 & 0xFFFF = 70000 − 65536 = 4464.
            EXPECT_EQ(v.line, 70000 & 0xFFFF);
        }
        EXPECT_TRUE(v.subId.empty());
        EXPECT_TRUE(v.stackTrace.empty());
    }
}

// The dialog program's runs append their job record: a card made, then a demo card refused,
// each one line with what was known.
TEST_F(RunFixture, RunsAppendTheirJobRecord) {
    // Two runs append to the same file: one makes a card with bad block 9, then an ordinary demo
    // image makes the second run refuse.
    MakeCard({9});
    recordFile = folder + "/records.jsonl";
    const std::string update = MakeUpdateFile("update.vup", 40000);
    EXPECT_TRUE(Run(update).done);
    app::UsbMediaImage_t image;
    image.demo = true;
    image.imageFlags = 1;
    PutImage(image);
    EXPECT_FALSE(Run(update).done);

    std::ifstream in(recordFile);
    std::vector<nlohmann::json> records;
    // Each record is one JSON object on its own line.
    for (std::string line; std::getline(in, line);) {
        records.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(records.size(), 2u);
    const auto& made = records[0];
    EXPECT_EQ(made["tool"], "cardwright");
    EXPECT_EQ(made["updateFile"], update);
    EXPECT_EQ(made["imageSize"], 40000);
    // A SHA-256 digest written in hex is 64 characters long.
    EXPECT_EQ(made["imageSha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(made["result"], "ok");
    const auto& card = made["programmers"][0];
    EXPECT_EQ(card["programmer"], deviceName);
    EXPECT_EQ(card["card"]["device"], kDevice);
    // The recorded factory bad blocks match the {9} passed to MakeCard.
    EXPECT_EQ(card["badBlocksBefore"], nlohmann::json::array({9}));
    EXPECT_EQ(card["bytesWritten"], 40000);
    EXPECT_EQ(card["bytesVerified"], 40000);
    // The record must count one block less than a whole chip as erased.
    EXPECT_EQ(card["blocksErased"], card["geometry"]["blocksPerChip"].get<int>() - 1);
    EXPECT_EQ(card["phaseSeconds"].size(), 5u);
    const auto& refused = records[1];
    EXPECT_EQ(refused["result"], "refused");
    EXPECT_EQ(refused["exitCode"], 5);
    EXPECT_EQ(refused["programmers"][0]["demo"], true);
    EXPECT_EQ(refused["programmers"][0]["message"], kDemo);
    // The refused run records no image size, as opposed to the 40000 of the made card.
    EXPECT_TRUE(refused["imageSize"].is_null());
}

}  // namespace
}  // namespace apptest
