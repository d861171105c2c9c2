// Whole card-making runs from the selection dialog on a simulated programmer.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "GuiFixture.h"
#include "app/CardJob.h"
#include "app/gui/MainDialog.h"
#include "app/gui/RunStarter.h"
#include "app/gui/UsbXferDialog.h"
#include "thr/Event.h"
#include "usb/card/DataCard.h"
#include "usb/device/ProgrammerList.h"
#include "usb/sim/CardFile.h"

namespace {

using guitest::Control;
using guitest::WaitFor;

const QString kSuccess = QStringLiteral("The card was successully programmed.");

// Every raw page of a card file, spare areas included.
std::vector<std::uint8_t> RawPages(const std::string& path) {
    // Reads every page in one call into a buffer of TotalPages times RawPageSize bytes, so two
    // cards compare byte for byte.
    const usb::sim::CardFile_t card(path, false);
    std::vector<std::uint8_t> raw(card.TotalPages() * card.RawPageSize());
    card.ReadPages(0, static_cast<std::uint32_t>(card.TotalPages()), raw.data());
    return raw;
}

class RunTest : public guitest::GuiFixture {
protected:
    // Opens the selection dialog, presses OK and hands the run dialog to `during` while it
    // runs. Returns the selection dialog's result (-1 while it is still open, when it is
    // then cancelled).
    int RunFromSelection(const std::string& dataFile,
                         const std::function<void(app::UsbXferDialog_t&)>& during) {
        // With the card-making starter, OK starts a real run on the simulated programmer.
        app::MainDialog_t main(sim, nullptr, app::CardMakingRunStarter());
        main.SetDataFile(dataFile);
        stillOpen = false;
        runResult = -1;
        // The outer timer fires in the selection dialog's loop and queues the inner one before
        // clicking OK. The click opens the run dialog modally, so the inner timer fires inside
        // that dialog's loop, where it is the active modal widget.
        QTimer::singleShot(0, &main, [&] {
            QTimer::singleShot(0, &main, [&] {
                auto* run = qobject_cast<app::UsbXferDialog_t*>(QApplication::activeModalWidget());
                ASSERT_NE(run, nullptr);
                EXPECT_TRUE(run->HasWorker());
                EXPECT_EQ(run->windowTitle(), QStringLiteral("Making Card..."));
                EXPECT_EQ(Control<QLabel>(*run, 5882)->text(),
                          QStringLiteral("Test HS Card Programmer"));
                // Records the run dialog's own result, separate from the selection dialog's.
                QObject::connect(run, &QDialog::finished, [this](int r) { runResult = r; });
                during(*run);
            });
            // The click returns only after the run dialog closes. Whatever is still open is then
            // rejected, so exec() below returns.
            QTest::mouseClick(Control<QPushButton>(main, 1), Qt::LeftButton);
            stillOpen = main.isVisible();
            if (stillOpen) {
                main.reject();
            }
        });
        // Safety net: after two minutes the selection dialog is closed with 99.
        QTimer::singleShot(120000, &main, [&main] { main.done(99); });
        return main.exec();
    }

    bool stillOpen = false;
    int runResult = -1;
};

TEST_F(RunTest, WholeRunEndsWithOkClosingTheProgram) {
    MakeCard();
    SlowTiming();
    const std::string data = MakeUpdateFile("update.vup", 600000);
    guitest::BoxAnswerer boxes([](const QString&) { return QMessageBox::Ok; });
    const int result = RunFromSelection(data, [&](app::UsbXferDialog_t& run) {
        // Waits for the transfer phase, with the percentage label already filled, before taking
        // the picture.
        EXPECT_TRUE(WaitFor([&] {
            return Control<QLabel>(run, 5883)->text() == QStringLiteral("Transferring data...") &&
                   !Control<QLabel>(run, 5881)->text().isEmpty();
        }));
        guitest::Screenshot(run, "progress-running");
        // Enter does nothing while the run goes on.
        QTest::keyClick(&run, Qt::Key_Return);
        EXPECT_TRUE(run.isVisible());
        // The run must finish within 60 seconds even with SlowTiming's delays.
        EXPECT_TRUE(WaitFor([&] { return run.Done(); }, std::chrono::seconds(60)));
        EXPECT_TRUE(WaitFor([&] {
            // The success text is accepted in any of the three status labels.
            for (const int id : {5881, 5882, 5883}) {
                if (Control<QLabel>(run, id)->text() == kSuccess) {
                    return true;
                }
            }
            return false;
        }));
        EXPECT_EQ(run.windowTitle(), QStringLiteral("Transfer Complete"));
        auto* button = Control<QPushButton>(run, 2);
        EXPECT_EQ(button->text(), QStringLiteral("OK"));
        // The last completion steps: the percentage line emptied and the bar hidden.
        EXPECT_TRUE(WaitFor([&] {
            return Control<QLabel>(run, 5881)->text().isEmpty() &&
                   !Control<QWidget>(run, 5880)->isVisible();
        }));
        guitest::Screenshot(run, "progress-finished");
        QTest::mouseClick(button, Qt::LeftButton);
    });
    // A successful run shows no message box.
    EXPECT_EQ(boxes.texts, std::vector<std::string>{});
    EXPECT_EQ(runResult, QDialog::Accepted);
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_FALSE(stillOpen);

    // The terminal's make on several programmers writes the same card, byte for byte.
    usb::sim::CardFile_t::Create(bench->CardPath("twin"),
                                 usb::sim::CardFile_t(bench->CardPath("card"), false).Design());
    AttachProgrammer(1, "Test HS Card Programmer Software Version 1.0", "twin");
    const thr::Event_t cancel(true, false);
    usb::DataCard_t::OpenCard(*sim, cancel, usb::ProgrammerDeviceName(1)).reset();
    app::RunProgress_t building;
    const app::CheckedImage_t image = app::BuildCheckedImage(data, cancel, building, false);
    app::CardSteps_t steps;
    steps.driver = sim;
    steps.deviceName = usb::ProgrammerDeviceName(1);
    steps.cancel = &cancel;
    steps.progress = std::make_shared<app::RunProgress_t>();
    // Every question the job asks is answered yes.
    steps.ask = [](const char*) { return true; };
    steps.image = [&image]() -> const app::CheckedImage_t& { return image; };
    app::JobCard_t twin;
    EXPECT_EQ(app::RunCardJob(steps, twin), app::Result_t::Ok) << twin.message;
    // The card made through the dialog and the one made directly must be identical, spare areas
    // included.
    EXPECT_TRUE(RawPages(bench->CardPath("twin")) == RawPages(bench->CardPath("card")));
}

TEST_F(RunTest, AbortDuringTheTransferClosesQuietly) {
    MakeCard();
    SlowTiming();
    // A transfer phase of seconds, so that a loaded machine still sees it before it ends.
    auto config = bench->Load(0);
    // A longer program time per page stretches the transfer phase.
    config.Timing.ProgramMicros = 3000;
    bench->Save(0, config);
    const std::string data = MakeUpdateFile("update.vup", 400000);
    guitest::BoxAnswerer boxes([](const QString&) { return QMessageBox::Ok; });
    const int result = RunFromSelection(data, [&](app::UsbXferDialog_t& run) {
        EXPECT_TRUE(WaitFor([&] {
            return Control<QLabel>(run, 5883)->text() == QStringLiteral("Transferring data...");
        }));
        // During the transfer, button 2 aborts, and the worker is gone as soon as the click
        // returns.
        QTest::mouseClick(Control<QPushButton>(run, 2), Qt::LeftButton);
        EXPECT_FALSE(run.HasWorker());
    });
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(runResult, QDialog::Rejected);
    // After an abort, the selection dialog is still up and is cancelled by RunFromSelection, so
    // its result is Rejected.
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(result, QDialog::Rejected);
}

TEST_F(RunTest, PreprogrammedCardAnsweredNo) {
    MakeCard();
    PutPreprogrammedImage();
    const std::string data = MakeUpdateFile("update.vup", 40000);
    // Every question is answered No, which ends the run without writing over the preprogrammed
    // image.
    guitest::BoxAnswerer boxes([](const QString&) { return QMessageBox::No; });
    RunFromSelection(data, [&](app::UsbXferDialog_t& run) {
        // The run dialog closes by itself after the No answer.
        EXPECT_TRUE(WaitFor([&] { return !run.isVisible(); }, std::chrono::seconds(60)));
    });
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_EQ(runResult, QDialog::Rejected);
    EXPECT_TRUE(stillOpen);  // the operator can try again
}

}  // namespace
