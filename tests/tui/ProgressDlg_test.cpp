/*
 * Tests the progress dialog's remote calls and its model. A ProxyProgressDlg_t call passes through
 * a LocalAccessPoint_t to the ProgressDlgRef_t registered under kProgressDlgId, and that ref calls
 * the real dialog; RecordingDlg_t logs what arrives. The model tests drive ProgressDlgModel_t
 * directly and count OnFinish calls through TestDlg_t to check the rules for cancel and close.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dio/Exception.h"
#include "dio/LocalAccessPoint.h"
#include "dio/ObjectId.h"
#include "tui/ProgressDlgModel.h"
#include "tui/ProgressDlgRef.h"
#include "tui/ProxyProgressDlg.h"

namespace {

// Records each operation as text.
class RecordingDlg_t : public tui::ProgressDlgIntf_t {
public:
    // One entry per call, in arrival order, so a single comparison checks both order and
    // arguments.
    std::vector<std::string> log;
    void SetItemText(std::uint32_t c, const std::string& t) override {
        log.push_back("text " + std::to_string(c) + " " + t);
    }
    void SetPosition(std::uint32_t p) override { log.push_back("pos " + std::to_string(p)); }
    void SetCaption(const std::string& t) override { log.push_back("caption " + t); }
    void ShowBar() override { log.push_back("ShowBar"); }
    void HideBar() override { log.push_back("HideBar"); }
    void StartAnimation() override { log.push_back("StartAnimation"); }
    void StopAnimation() override { log.push_back("StopAnimation"); }
    void LockCancel() override { log.push_back("LockCancel"); }
    void UnlockCancel() override { log.push_back("UnlockCancel"); }
    void HideCancel() override { log.push_back("HideCancel"); }
    void ShowCancel() override { log.push_back("ShowCancel"); }
    void MarkDone() override { log.push_back("MarkDone"); }
    void Close() override { log.push_back("Close"); }
};

TEST(ProgressDlgProxyTest, EveryOperationArrivesWithItsArguments) {
    RecordingDlg_t dlg;
    tui::ProgressDlgRef_t ref(dlg);
    dio::LocalAccessPoint_t local;
    local.Register(dio::kProgressDlgId, ref);
    tui::ProxyProgressDlg_t proxy(local);

    proxy.SetItemText(tui::kMiddleLine, "Erasing card...");
    proxy.SetPosition(42);
    proxy.SetCaption("Transfer Complete");
    proxy.ShowBar();
    proxy.HideBar();
    proxy.StartAnimation();
    proxy.StopAnimation();
    proxy.LockCancel();
    proxy.UnlockCancel();
    proxy.HideCancel();
    proxy.ShowCancel();
    proxy.MarkDone();
    proxy.Close();
    // 5883 is the number kMiddleLine carries through the call.
    EXPECT_EQ(dlg.log, (std::vector<std::string>{
                           "text 5883 Erasing card...", "pos 42", "caption Transfer Complete",
                           "ShowBar", "HideBar", "StartAnimation", "StopAnimation", "LockCancel",
                           "UnlockCancel", "HideCancel", "ShowCancel", "MarkDone", "Close"}));
}

TEST(ProgressDlgProxyTest, RefRefusesBadCalls) {
    RecordingDlg_t dlg;
    tui::ProgressDlgRef_t ref(dlg);
    // Pushes the words in order, so the last one is on top when the ref pops the method number.
    const auto call = [&](std::vector<std::uint32_t> words, bool secondary = false) {
        dio::Stack_t s;
        for (auto w : words) {
            s.PushValue<std::uint32_t>(w);
        }
        secondary ? ref.CallSecondary(s) : ref.Call(s);
    };
    EXPECT_THROW(call({13}), dio::Exception_t);       // unknown method
    EXPECT_THROW(call({99, 3}), dio::Exception_t);    // leftover argument
    // CallSecondary refuses even a method that Call accepts.
    EXPECT_THROW(call({3}, true), dio::Exception_t);  // second entry
    // None of the refused calls reached the dialog.
    EXPECT_TRUE(dlg.log.empty());
    dio::Stack_t s;
    s.PushValue<std::uint32_t>(3);
    ref.Call(s);
    // Method 3 takes no arguments, and its number is left on the stack as the reply.
    EXPECT_EQ(s.PopValue<std::uint32_t>(), 3u);  // the method number comes back
}

class TestDlg_t : public tui::ProgressDlgModel_t {
public:
    using ProgressDlgModel_t::ProgressDlgModel_t;
    int finishes = 0;

protected:
    // Counting OnFinish shows which ways of ending the dialog report a finish.
    void OnFinish() override { ++finishes; }
};

TEST(ProgressDlgModelTest, StartsInitializing) {
    TestDlg_t d(false);
    EXPECT_EQ(d.ItemText(tui::kMiddleLine), "Initializing...");
    EXPECT_EQ(d.ItemText(tui::kTopLine), "");
    EXPECT_EQ(d.CancelText(), "&Abort");
    d.SetPosition(250);
    // Positions above 100 are clamped to 100.
    EXPECT_EQ(d.Position(), 100u);
    d.StartAnimation();
    EXPECT_FALSE(d.IsAnimating());  // a plain bar does not animate
}

TEST(ProgressDlgModelTest, CancelRules) {
    {
        TestDlg_t d(false);
        d.HideCancel();
        d.HideCancel();  // already locked: no second change
        EXPECT_FALSE(d.IsCancelVisible());
        EXPECT_TRUE(d.CancelLocked());
        EXPECT_FALSE(d.RequestCancel());  // Escape does nothing
        EXPECT_EQ(d.Result(), tui::DialogResult_t::None);
        d.ShowCancel();
        EXPECT_TRUE(d.IsCancelVisible());
        EXPECT_FALSE(d.CancelLocked());
        // Once the button is shown again, cancel is unlocked, and a request ends the dialog with
        // Cancel and calls OnFinish once.
        EXPECT_TRUE(d.RequestCancel());
        EXPECT_EQ(d.Result(), tui::DialogResult_t::Cancel);
        EXPECT_EQ(d.finishes, 1);
    }
    {
        TestDlg_t d(false);
        // Locking disables cancel without hiding it and removes the system menu; a dialog that is
        // not done can be ended neither by Escape nor by OK.
        d.LockCancel();
        EXPECT_FALSE(d.IsCancelEnabled());
        EXPECT_FALSE(d.HasSystemMenu());
        EXPECT_FALSE(d.RequestCancel());
        EXPECT_FALSE(d.RequestOk());  // not done
        d.UnlockCancel();
        d.MarkDone();
        EXPECT_EQ(d.CancelText(), "OK");
        EXPECT_TRUE(d.RequestCancel());  // the button now ends with OK
        EXPECT_EQ(d.Result(), tui::DialogResult_t::Ok);
    }
    {
        TestDlg_t d(true);
        // Close gives Cancel until MarkDone is called and Ok after it.
        d.Close();
        EXPECT_EQ(d.Result(), tui::DialogResult_t::Cancel);
        d.MarkDone();
        d.Close();
        EXPECT_EQ(d.Result(), tui::DialogResult_t::Ok);
        EXPECT_EQ(d.finishes, 0);  // Close does not call OnFinish
    }
}

}  // namespace
