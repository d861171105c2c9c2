/*
 * Test helpers for the GUI tests: a fresh scratch folder per test with a simulated programmer
 * bench and driver, timer-driven answering of modal windows, bounded waits, screenshots, and
 * generators for cards and update files. SetUp builds the folder, then the bench, then the driver,
 * and the other helpers write programmer configurations and card files into that bench. TearDown
 * drops the driver before deleting the folder. BoxAnswerer and ModalDriver each poll the active
 * modal widget every 20 ms from a QTimer owned by their Impl, and tag each window with a dynamic
 * property so it is handled only once.
 */
#include "GuiFixture.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/UsbMedia.h"
#include "app/UsbMediaImage.h"
#include "thr/Event.h"
#include "usb/card/DataCard.h"
#include "usb/device/Driver.h"
#include "usb/device/ProgrammerList.h"
#include "usb/sim/CardFile.h"

namespace guitest {

namespace {

// Uses CW_TEST_TMP when it is set and non-empty; otherwise it falls back to googletest's temporary
// directory.
std::string ScratchRoot() {
    const char* tmp = std::getenv("CW_TEST_TMP");
    return tmp && *tmp ? tmp : ::testing::TempDir();
}

}  // namespace

// Processes events until `done` returns true or `bound`, in milliseconds, runs out.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    return QTest::qWaitFor(done, static_cast<int>(bound.count()));
}

struct BoxAnswerer::Impl {
    QTimer timer;
};

BoxAnswerer::BoxAnswerer(std::function<QMessageBox::StandardButton(const QString&)> answer)
    : impl_(std::make_unique<Impl>()) {
    impl_->timer.setInterval(20);
    // The timer belongs to impl_, so it stops and is destroyed with this object. That is why
    // capturing `this` cannot outlive the answerer. Ticks only come while some event loop runs,
    // such as a modal dialog's or a message box's.
    QObject::connect(&impl_->timer, &QTimer::timeout, [this, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A box that has already been clicked may still be up at the next tick; the property stops
        // it being recorded and answered twice.
        if (box == nullptr || box->property("answered").toBool()) {
            return;
        }
        box->setProperty("answered", true);
        texts.push_back(box->text().toStdString());
        // When the box has no button for the chosen answer, button() gives null and the box is
        // rejected instead.
        if (auto* button = box->button(answer(box->text()))) {
            button->click();
        } else {
            box->reject();
        }
    });
    impl_->timer.start();
}

// Defined here, where Impl is complete, because unique_ptr needs that to destroy it.
BoxAnswerer::~BoxAnswerer() = default;

struct ModalDriver::Impl {
    QTimer timer;
    QElapsedTimer clock;
};

ModalDriver::ModalDriver(std::function<void(QWidget&)> act, std::chrono::milliseconds bound)
    : impl_(std::make_unique<Impl>()) {
    impl_->timer.setInterval(20);
    // `bound` is measured from construction, not from each window's appearance.
    impl_->clock.start();
    QObject::connect(&impl_->timer, &QTimer::timeout, [this, act, bound] {
        QWidget* window = QApplication::activeModalWidget();
        if (window == nullptr) {
            return;
        }
        // Past the bound, every tick adds a failure and rejects the active window if it is a
        // QDialog. Other kinds of modal window stay up.
        if (impl_->clock.elapsed() > bound.count()) {
            ADD_FAILURE() << "modal window still up: " << window->metaObject()->className();
            if (auto* dialog = qobject_cast<QDialog*>(window)) {
                dialog->reject();
            }
            return;
        }
        // Each window is handed to `act` only once, even though it stays active across many ticks.
        if (window->property("driven").toBool()) {
            return;
        }
        window->setProperty("driven", true);
        act(*window);
    });
    impl_->timer.start();
}

ModalDriver::~ModalDriver() = default;

void Screenshot(QWidget& widget, const std::string& name) {
    // scripts/screenshots.sh points CW_SCREENSHOT_DIR at docs/images.
    const char* wanted = std::getenv("CW_SCREENSHOT_DIR");
    // Without CW_SCREENSHOT_DIR, pictures go to a "screenshots" folder beside the scratch root.
    // mkpath creates it when it is missing.
    const QString dir = wanted && *wanted ? QString::fromLocal8Bit(wanted)
                                          : QString::fromStdString(ScratchRoot()) +
                                                QStringLiteral("/../screenshots");
    QDir().mkpath(dir);
    // Quality 0 is PNG's strongest compression: the pictures are kept in the repository.
    widget.grab().save(dir + "/" + QString::fromStdString(name) + ".png", "PNG", 0);
}

void GuiFixture::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const char* pictures = std::getenv("CW_SCREENSHOT_DIR");
    if (pictures != nullptr && *pictures != '\0') {
        // The pictures show the folder as a user's would look: a plain name, not the test's.
        folder = ScratchRoot() + "/updates";
    } else {
        // Example: root "/tmp", pid 42, suite "RunTest", test "X" gives
        // "/tmp/gui-bench-42-RunTest-X". Slashes are replaced only after the root and its
        // separator, so a '/' in a test name cannot create subfolders.
        folder = ScratchRoot() + "/gui-bench-" + std::to_string(::getpid()) + "-" +
                 info->test_suite_name() + "-" + info->name();
        std::replace(folder.begin() + static_cast<std::ptrdiff_t>(ScratchRoot().size()) + 1,
                     folder.end(), '/', '_');
    }
    // Clears leftovers from an earlier run with the same name before the bench recreates the
    // folder.
    std::filesystem::remove_all(folder);
    bench = std::make_unique<usb::sim::Bench_t>(folder);
    bench->MakeFolder();
    sim = std::make_shared<usb::sim::SimDriver_t>(folder);
}

void GuiFixture::TearDown() {
    // The driver is released before its folder is deleted.
    sim.reset();
    std::filesystem::remove_all(folder);
}

void GuiFixture::AttachProgrammer(unsigned number, const std::string& description,
                                  const std::string& card) {
    usb::sim::ProgrammerConfig_t config;
    config.Description = description;
    config.Card = card;
    bench->Save(number, config);
}

void GuiFixture::MakeCard() {
    // The card is created blank, attached to programmer 0, then opened once through the driver and
    // dropped. The header says that opening writes the bad block table.
    const auto design = usb::sim::CardFile_t::DesignForCard(0x98, 0xEA, 1);
    usb::sim::CardFile_t::Create(bench->CardPath("card"), design);
    AttachProgrammer(0, "Test HS Card Programmer Software Version 1.0", "card");
    const thr::Event_t never(true, false);
    usb::DataCard_t::OpenCard(*sim, never, usb::ProgrammerDeviceName(0)).reset();
}

void GuiFixture::SlowTiming(unsigned number) {
    auto config = bench->Load(number);
    // Turns on simulated delays for reads, programming, erasing and transfer speed in programmer
    // `number`'s saved configuration.
    config.Timing.Enabled = true;
    config.Timing.ReadMicros = 20;
    config.Timing.ProgramMicros = 100;
    config.Timing.EraseMicros = 600;
    config.Timing.TransferKBps = 2000;
    bench->Save(number, config);
}

void GuiFixture::PutPreprogrammedImage() {
    const thr::Event_t never(true, false);
    app::UsbMediaImage_t image;
    // With imageFlags 0, Put writes the image through the medium and Flush pushes it to the card
    // file.
    image.imageFlags = 0;
    app::UsbMedia_t medium(*sim, usb::ProgrammerDeviceName(0), never, false);
    image.Put(medium);
    medium.Flush();
}

std::string GuiFixture::MakeUpdateFile(const std::string& name, std::uint64_t size) {
    // A header, content records of up to 64 KiB, an end record and the closing byte sum.
    std::vector<std::uint8_t> bytes = {'V', 'E', 'L', 'M', 'O', 'R', 100, 0};
    // Fixed seed, so every file of a given size has the same content.
    std::mt19937 random(7);
    std::uint64_t left = size;
    // Each record costs its length plus 4 header bytes, and is capped at 0xFFFF so the length fits
    // in two little-endian bytes. Example for 262144: three records of 65535 leave 65527, a last
    // record of 65523 leaves 0. A remainder of 1 to 4 writes no record.
    while (left > 4) {
        const auto length = static_cast<std::uint16_t>(std::min<std::uint64_t>(left - 4, 0xFFFF));
        bytes.insert(bytes.end(), {6, 0, static_cast<std::uint8_t>(length & 0xFF),
                                   static_cast<std::uint8_t>(length >> 8)});
        for (std::uint32_t i = 0; i < length; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(random()));
        }
        left -= std::uint64_t{length} + 4;
    }
    // The end record follows the last content record.
    bytes.insert(bytes.end(), {1, 0, 1, 0});
    std::uint8_t sum = 0;
    for (const auto b : bytes) {
        sum = static_cast<std::uint8_t>(sum + b);
    }
    // Appends the negated byte sum, so all bytes of the file add up to zero modulo 256.
    bytes.push_back(static_cast<std::uint8_t>(-sum));
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace guitest
