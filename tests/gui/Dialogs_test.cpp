// The selection dialog, the about box, the error dialog and the program's start.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <stdexcept>

#include "GuiFixture.h"
#include "app/gui/AboutDialog.h"
#include "app/gui/Application.h"
#include "app/gui/ElidedLabel.h"
#include "app/gui/ErrDlg.h"
#include "app/gui/MainDialog.h"
#include "err/ClientError.h"
#include "err/OldErrDlg.h"
#include "usb/device/ProgrammerList.h"
#include "usb/sim/SimDriver.h"

namespace {

using guitest::Control;
using guitest::WaitFor;

// Acts on the dialog once its modal loop runs, and ends it later if the test did not.
int RunWith(QDialog& dialog, std::function<void()> during) {
    // The outer zero-delay timer fires only once exec() below has entered the modal loop, so
    // `during` sees the dialog shown. The inner 15-second timer ends a dialog the test left open
    // with done(99), so a stuck test fails on its result instead of hanging. Both timers use the
    // dialog as context, so they are dropped if it is destroyed first.
    QTimer::singleShot(0, &dialog, [&dialog, during] {
        QTimer::singleShot(15000, &dialog, [&dialog] { dialog.done(99); });
        during();
    });
    // Returns whatever `during` made the dialog return, or 99 when the timeout closed it.
    return dialog.exec();
}

// Texts are collected in row order, so comparing against an expected vector also checks the order
// of the rows.
std::vector<std::string> ListedTexts(const QListWidget& list) {
    std::vector<std::string> texts;
    for (int i = 0; i < list.count(); ++i) {
        texts.push_back(list.item(i)->text().toStdString());
    }
    return texts;
}

using MainDialogTest = guitest::GuiFixture;

// Each case attaches programmers with the given descriptions and expects the listed texts. The
// version suffix is dropped, and two descriptions with the same shortened name "X" become "X #1"
// and "X #2" in attach order, while "Y" is left as it is.
TEST_F(MainDialogTest, ListsNoneOneOrThreeProgrammers) {
    const struct {
        std::vector<std::string> descriptions;
        std::vector<std::string> listed;
    } cases[] = {
        {{}, {}},
        {{"Alpha HS Programmer Software Version 1.0"}, {"Alpha HS Programmer"}},
        {{"X Software Version 3.10", "Y", "X Software Version 3.20"}, {"X #1", "Y", "X #2"}},
    };
    // Counts the cases that ran, so the last check proves the loop did not stop early.
    int index = 0;
    for (const auto& c : cases) {
        // Tags any failure with the number of programmers in the case.
        SCOPED_TRACE(c.descriptions.size());
        for (unsigned n = 0; n < c.descriptions.size(); ++n) {
            AttachProgrammer(n, c.descriptions[n]);
        }
        // The dialog is built only after this case's programmers are attached.
        app::MainDialog_t dlg(sim, nullptr, nullptr);
        // As the program shows it: always with its update file.
        dlg.SetDataFile(MakeUpdateFile("update.vup", 262144));
        RunWith(dlg, [&] {
            auto* list = Control<QListWidget>(dlg, 1007);
            auto* ok = Control<QPushButton>(dlg, 1);
            // Only the beginning of the label is fixed; the text after the opening parenthesis is
            // not checked.
            EXPECT_TRUE(Control<gui::ElidedLabel_t>(dlg, app::kIdDataFile)
                            ->text()
                            .startsWith(QStringLiteral("Update file: update.vup (")));
            EXPECT_EQ(ListedTexts(*list), c.listed);
            // With no programmer, the instruction label 1013 is empty, label 1012 says none are
            // available, and OK is disabled.
            if (c.listed.empty()) {
                EXPECT_TRUE(Control<QLabel>(dlg, 1013)->text().isEmpty());
                EXPECT_EQ(Control<QLabel>(dlg, 1012)->text(),
                          QStringLiteral("No USB Data Card Programmers are available."));
                EXPECT_FALSE(ok->isEnabled());
            } else {
                // The first row starts out selected, which is what enables OK.
                EXPECT_EQ(list->currentRow(), 0);
                EXPECT_TRUE(ok->isEnabled());
                EXPECT_EQ(Control<QLabel>(dlg, 1013)->text(),
                          QStringLiteral("Please follow the steps below:"));
            }
            // Files are named after the listed count: selection-0, selection-1 and selection-3.
            guitest::Screenshot(dlg, "selection-" + std::to_string(c.listed.size()));
            // Button 2 closes the dialog, and the result is checked to be Rejected.
            QTest::mouseClick(Control<QPushButton>(dlg, 2), Qt::LeftButton);
        });
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        // Detaches every programmer so that each case starts with an empty bench.
        for (unsigned n = 0; n < c.descriptions.size(); ++n) {
            bench->Detach(n);
        }
        ++index;
    }
    EXPECT_EQ(index, 3);
}

// A programmer another process has cannot be opened, so it is not offered; listing leaves it
// to that process.
TEST_F(MainDialogTest, LeavesOutAProgrammerInUseByAnotherProcess) {
    // Both programmers are on the bench, but the second is held open by a separate driver on the
    // same folder.
    AttachProgrammer(0, "Free Software Version 1.0");
    AttachProgrammer(1, "Busy Software Version 1.0");
    usb::sim::SimDriver_t otherProcess(folder);
    std::string detail;
    // `detail` receives the reason when Open fails. `held` stays in scope until the test ends, so
    // programmer 1 is busy for as long as the dialog lists.
    const auto held = otherProcess.Open(usb::ProgrammerDeviceName(1), detail);
    ASSERT_TRUE(held) << detail;
    app::MainDialog_t dlg(sim, nullptr, nullptr);
    RunWith(dlg, [&] {
        EXPECT_EQ(ListedTexts(*Control<QListWidget>(dlg, 1007)), std::vector<std::string>{"Free"});
        dlg.reject();
    });
    // Programmers() holds device names, not display texts, and only programmer 0's.
    EXPECT_EQ(dlg.Programmers(), std::vector<std::string>{usb::ProgrammerDeviceName(0)});
}

// The run starter only counts its calls. The test passes only if OK with an empty selection shows
// exactly the prompt box and never starts a run.
TEST_F(MainDialogTest, OkWithNothingSelectedAsksForAChoice) {
    for (unsigned n = 0; n < 3; ++n) {
        AttachProgrammer(n, "Programmer " + std::to_string(n));
    }
    int runs = 0;
    app::MainDialog_t dlg(sim, nullptr,
                          [&runs](const dio::UIWindowPtr_t&, const std::shared_ptr<usb::Driver_t>&,
                                  const std::string&, const std::string&) {
                              ++runs;
                              return std::unique_ptr<dio::Thread_t>();
                          });
    // Answers each message box with Ok and records its text. It works from a timer, so it also
    // acts inside the nested loop of a box opened by the click.
    guitest::BoxAnswerer answers([](const QString&) { return QMessageBox::Ok; });
    RunWith(dlg, [&] {
        Control<QListWidget>(dlg, 1007)->clearSelection();
        QTest::mouseClick(Control<QPushButton>(dlg, 1), Qt::LeftButton);
        // The dialog stays open after the prompt box is dismissed.
        EXPECT_TRUE(dlg.isVisible());
        dlg.reject();
    });
    EXPECT_EQ(answers.texts,
              std::vector<std::string>{"Please select a USB data card programmer from the list."});
    EXPECT_EQ(runs, 0);
}

// For an "SQA" build the version has no suffix, `build` is empty, and the date line goes to
// `buildLine`. For any other build kind, here "dev", " Beta" is appended to the version and
// `build` holds the date line.
TEST(AboutDialogTest, TextsForSqaAndOtherBuilds) {
    const auto sqa = app::MakeAboutTexts("Cardwright", "2.2.0.0", "(c) 2007 Maker", "SQA",
                                         "Mar  5 2007", "16:04:44");
    EXPECT_EQ(sqa.version, "Cardwright Version 2.2.0.0");
    EXPECT_EQ(sqa.build, "");
    EXPECT_EQ(sqa.buildLine, "Mar  5 2007, 16:04:44 (SQA)");
    const auto beta = app::MakeAboutTexts("Cardwright", "2.2.0.0", "(c) 2007 Maker", "dev",
                                          "Mar  5 2007", "16:04:44");
    EXPECT_EQ(beta.version, "Cardwright Version 2.2.0.0 Beta");
    EXPECT_EQ(beta.build, "Mar  5 2007, 16:04:44 (dev)");
}

// Label 1011 stays empty after a plain click on the dialog and is filled only after a click with
// Ctrl held.
TEST(AboutDialogTest, BuildLineOnlyOnCtrlClick) {
    app::AboutDialog_t dlg;
    RunWith(dlg, [&] {
        auto* build = Control<QLabel>(dlg, 1011);
        EXPECT_EQ(Control<QLabel>(dlg, 1008)->text(), QStringLiteral("Cardwright Version 2.2.0.0"));
        EXPECT_TRUE(build->text().isEmpty());
        // The click lands on the dialog itself at (5, 5), not on a child control.
        QTest::mouseClick(&dlg, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        EXPECT_TRUE(build->text().isEmpty());
        guitest::Screenshot(dlg, "about");
        QTest::mouseClick(&dlg, Qt::LeftButton, Qt::ControlModifier, QPoint(5, 5));
        EXPECT_TRUE(build->text().endsWith(QStringLiteral("(SQA)"))) << build->text().toStdString();
        guitest::Screenshot(dlg, "about-build-line");
        QTest::mouseClick(Control<QPushButton>(dlg, 1), Qt::LeftButton);
    });
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

// Runs the same checks on two models: one built from a ClientError with an XML report, and a
// fallback with a long message and a program address.
TEST(ErrDlgTest, CopyButtonPutsTheReportOrTheInformationOnTheClipboard) {
    const err::ClientError_t error("libs/usb/card/DataCard.cpp", 412, "Verify failed", "0x1F", {},
                                   {});
    // The report holds two escaped non-ASCII bytes, so the clipboard comparison also checks that
    // these bytes survive the copy.
    const std::string report = "<?xml version=\"1.0\"?><ErrorReport>\xC3\xA9</ErrorReport>";
    const err::OldErrDlg_t withReport(error, report);
    // A long line wraps in the information box instead of needing a horizontal scroll bar.
    const err::OldErrDlg_t fallback("libs/usb/card/DataCard.cpp", 412,
                                    "Verify failed: the data read back from block 4093 page 63 "
                                    "differs from the data written at offset 0x0FFD7E00",
                                    "0x1F", glo::Optional_t<std::uint32_t>(4198400u), {1u, 2u});
    for (const auto* model : {&withReport, &fallback}) {
        // The clipboard is cleared first so that the text found there afterwards can only have
        // come from the copy button.
        QGuiApplication::clipboard()->clear();
        gui::ErrDlg_t dlg(*model);
        RunWith(dlg, [&] {
            auto* edit = Control<QPlainTextEdit>(dlg, 5605);
            EXPECT_TRUE(edit->isReadOnly());
            // A maximum of zero means the long line wrapped and no horizontal scrolling is
            // possible.
            EXPECT_EQ(edit->horizontalScrollBar()->maximum(), 0);
            EXPECT_TRUE(edit->toPlainText().startsWith(QStringLiteral("Error Information:\n")));
            EXPECT_FALSE(Control<QLabel>(dlg, 5610)->text().isEmpty());
            dlg.activateWindow();
            // Focus checks are only meaningful once the window is active.
            EXPECT_TRUE(QTest::qWaitForWindowActive(&dlg));
            edit->setFocus();
            // Focus given to the read-only text ends up on button 1.
            EXPECT_TRUE(Control<QPushButton>(dlg, 1)->hasFocus());
            if (model == &fallback) {
                guitest::Screenshot(dlg, "error-dialog");
            }
            // 5604 copies to the clipboard, then button 1 closes the dialog as accepted.
            QTest::mouseClick(Control<QPushButton>(dlg, 5604), Qt::LeftButton);
            QTest::mouseClick(Control<QPushButton>(dlg, 1), Qt::LeftButton);
        });
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), model->ClipboardText());
    }
    // With a report, the clipboard text is exactly the report. Without one, it is built from the
    // error fields and includes the program address.
    EXPECT_EQ(withReport.ClipboardText(), report);
    EXPECT_NE(fallback.ClipboardText().find("Program Address: 4198400"), std::string::npos);
}

// Options are skipped: "-x", a lone "-", "--platform" and the empty string. "/y" counts as a file.
// The first remaining argument wins, and an empty list gives an empty string.
TEST(ApplicationTest, DataFileIsTheFirstArgumentNotAnOption) {
    const struct {
        std::vector<std::string> args;
        std::string file;
    } cases[] = {
        {{"-x", "/y", "update.bin", "other.bin"}, "/y"},  // "/..." is an absolute path here
        {{"-x", "update.bin", "other.bin"}, "update.bin"},
        {{"/media/card/update.bin"}, "/media/card/update.bin"},
        {{"-", "--platform", "", "a b.vup"}, "a b.vup"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::Application_t::DataFileArgument(c.args), c.file);
    }
}

// A failure inside the dialog reaches the fatal-error dialog with the catch clause's place,
// and the selection dialog is gone afterwards.
TEST_F(MainDialogTest, FailureInsideTheDialogGoesToTheErrorDialog) {
    // A type of the test's own, derived from std::logic_error, thrown by the run starter when OK
    // is pressed.
    struct OwnLogicError : std::logic_error {
        using std::logic_error::logic_error;
    };
    AttachProgrammer(0, "Programmer");
    std::vector<std::string> shown;
    // Replaces the error display with a recorder of each dialog's information text. It returns the
    // previous display, which is put back after RunDialog.
    auto previous = err::SetOldErrDlgDisplay(
        [&shown](const err::OldErrDlg_t& d) { shown.push_back(d.ErrorInformation()); });
    app::MainDialog_t dlg(
        sim, nullptr,
        [](const dio::UIWindowPtr_t&, const std::shared_ptr<usb::Driver_t>&, const std::string&,
           const std::string&) -> std::unique_ptr<dio::Thread_t> {
            throw OwnLogicError("own failure");
        });
    // RunDialog runs the dialog itself, so the click and the 99 timeout are queued by hand here
    // instead of through RunWith.
    QTimer::singleShot(0, &dlg,
                       [&] { QTest::mouseClick(Control<QPushButton>(dlg, 1), Qt::LeftButton); });
    QTimer::singleShot(15000, &dlg, [&] { dlg.done(99); });
    app::Application_t application;
    // The failure makes RunDialog return 1 after giving the dialog the data file name.
    EXPECT_EQ(application.RunDialog(dlg, "update.vup"), 1);
    err::SetOldErrDlgDisplay(previous);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.DataFile(), "update.vup");
    ASSERT_EQ(shown.size(), 1u);
    // The reported place is Application.cpp, where the failure was caught, not the test's throw
    // site.
    EXPECT_NE(shown[0].find("Application.cpp"), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find("own failure"), std::string::npos) << shown[0];
}

}  // namespace
