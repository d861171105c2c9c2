/*
 * Checks that fatal-error values cross from a worker thread to the UI side intact. The worker
 * calls ProxyFatalDialog_t over a RemoteReference_t and a UIAccessPoint_t, which posts each call
 * to a ServerWindow_t on a manual loop. The main thread runs one loop step per call, so UIServer_t
 * dispatches it through FatalDialogRef_t to a recording dialog. Other tests cover FatalValuesOf
 * for each exception kind, check that FatalDialog_t constructors go through the display set with
 * SetFatalDialogDisplay, and check that the reference rejects any method number but zero.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dio/Exception.h"
#include "dio/LocalAccessPoint.h"
#include "dio/RemoteReference.h"
#include "dio/ServerWindow.h"
#include "dio/UIAccessPoint.h"
#include "dio/UIServer.h"
#include "dio/support/ManualLoop.h"
#include "err/FatalDialog.h"
#include "err/FatalDialogRef.h"
#include "err/ProxyFatalDialog.h"
#include "thr/Event.h"

namespace {

using namespace std::chrono_literals;

class RecordingFatal_t : public err::FatalDialogIntf_t {
public:
    std::vector<err::FatalValues_t> shown;
    using FatalDialogIntf_t::Show;
    void Show(const std::string& file, std::uint16_t line, const std::string& message,
              const std::string& subId, const glo::Optional_t<std::uint32_t>& address,
              const glo::StackTrace_t& trace) override {
        // Keeps the six values in call order so the sent list can be compared whole.
        shown.push_back({file, line, message, subId, address, trace});
    }
};

// Sends the values from a worker thread through the real machinery; returns what the
// UI side received.
std::vector<err::FatalValues_t> SendFromWorker(const std::vector<err::FatalValues_t>& values) {
    auto loop = std::make_shared<testing_support::ManualLoop_t>();
    RecordingFatal_t served;
    err::FatalDialogRef_t ref(served);
    dio::LocalAccessPoint_t local;
    // The UI server finds the recording dialog through this registered id, the same one the
    // worker's remote reference names.
    local.Register(dio::kFatalDialogId, ref);
    dio::UIServer_t server(local);
    auto window = std::make_shared<dio::ServerWindow_t>(loop, server);

    thr::Event_t stop(true, false);
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread worker([&] {
        dio::UIAccessPoint_t ap(window, dio::kCallMessage, stop);
        dio::RemoteReference_t remote(dio::kFatalDialogId, ap);
        err::ProxyFatalDialog_t proxy(remote);
        for (const auto& v : values) {
            proxy.Show(v);
        }
        done.set_value();
    });
    // Runs exactly one loop step per value, each expected to deliver one queued call.
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_TRUE(loop->RunOne());
    }
    // The worker must have finished every call within five seconds of the last loop step.
    EXPECT_EQ(finished.wait_for(5000ms), std::future_status::ready);
    worker.join();
    return served.shown;
}

TEST(FatalDialogTest, SixValuesArriveUnchanged) {
    const std::vector<err::FatalValues_t> sent = {
        {"libs/usb/card/DataCard.cpp",
         4464,
         "Access violation,\nprogram address 0x00401000.",
         "0x00401000",
         glo::Optional_t<std::uint32_t>(0x401000),
         {0x1234, 0, 0xFFFFFFFF}},
        {"app/UsbXferThrd.cpp", 0, "", "", {}, {}},
        {"x.cpp", 65535, "two\nlines", "5", glo::Optional_t<std::uint32_t>(0), {7}},
    };
    EXPECT_EQ(SendFromWorker(sent), sent);
}

TEST(FatalDialogTest, ConversionsOfEachExceptionKind) {
    const glo::Exception_t e("far.cpp", 70000, "deep", "17");
    const auto v = err::FatalValuesOf(e);
    EXPECT_EQ(v.file, "far.cpp");
    EXPECT_EQ(v.line, 4464);
    EXPECT_EQ(v.message, "deep");
    EXPECT_EQ(v.subId, "17");
    EXPECT_FALSE(v.programAddress.IsSet());

    const std::length_error le("too long");
    // Standard exceptions take file and line from the call site and leave sub id, address and
    // trace empty.
    const auto s = err::FatalValuesOf("site.cpp", 12, le);
    EXPECT_EQ(s, (err::FatalValues_t{"site.cpp", 12, "too long", "", {}, {}}));
    EXPECT_EQ(err::FatalValuesOf("m.cpp", 3, std::string("Unknown error.")),
              (err::FatalValues_t{"m.cpp", 3, "Unknown error.", "", {}, {}}));

    // The constructors run the path through the installed display.
    std::vector<err::FatalValues_t> displayed;
    // The previous display is saved and put back afterwards, so later tests keep theirs.
    const auto previous = err::SetFatalDialogDisplay(
        [&](const err::FatalValues_t& f, const std::string&) { displayed.push_back(f); });
    // Braces are needed here: written with parentheses, this statement would declare a variable
    // named e instead of building a temporary.
    err::FatalDialog_t{e};
    err::FatalDialog_t("site.cpp", 12, le);
    err::SetFatalDialogDisplay(previous);
    ASSERT_EQ(displayed.size(), 2u);
    EXPECT_EQ(displayed[0].line, 4464);
    EXPECT_EQ(displayed[1], s);
}

TEST(FatalDialogTest, RefAcceptsOnlyMethodZero) {
    RecordingFatal_t served;
    err::FatalDialogRef_t ref(served);
    dio::Stack_t s;
    // Pushes method number 1; the reference must throw and nothing may reach the dialog.
    s.PushValue<std::uint32_t>(1);
    EXPECT_THROW(ref.Call(s), dio::Exception_t);
    EXPECT_TRUE(served.shown.empty());
}

}  // namespace
