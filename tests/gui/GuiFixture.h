#pragma once
// GUI tests: a fresh bench of simulated programmers, modal dialogs answered from a timer,
// bounded waits, and screenshots written for a person to look at.

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "usb/sim/Bench.h"
#include "usb/sim/SimDriver.h"

namespace guitest {

// The widget with that control number below `root`.
template <typename T>
T* Control(const QObject& root, int id) {
    return root.findChild<T*>(QString::number(id));
}

// Runs the event loop until `done` holds; false when `bound` ran out first.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds bound = std::chrono::seconds(20));

// Watches for message boxes while a modal dialog runs: each one that comes up is
// recorded and answered with the button `answer` gives for its text.
class BoxAnswerer {
public:
    explicit BoxAnswerer(std::function<QMessageBox::StandardButton(const QString&)> answer);
    ~BoxAnswerer();
    BoxAnswerer(const BoxAnswerer&) = delete;
    BoxAnswerer& operator=(const BoxAnswerer&) = delete;

    std::vector<std::string> texts;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Acts on each modal window as it comes up, once per window, from a timer; `act` must not
// block (it schedules a click that opens a further modal window). After `bound` every modal
// window that is still up is rejected, so a test that went wrong ends instead of hanging.
class ModalDriver {
public:
    explicit ModalDriver(std::function<void(QWidget&)> act,
                         std::chrono::milliseconds bound = std::chrono::seconds(90));
    ~ModalDriver();
    ModalDriver(const ModalDriver&) = delete;
    ModalDriver& operator=(const ModalDriver&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Saves the widget's picture as <build>/screenshots/<name>.png, or in $CW_SCREENSHOT_DIR.
void Screenshot(QWidget& widget, const std::string& name);

class GuiFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void AttachProgrammer(unsigned number, const std::string& description,
                          const std::string& card = std::string());
    // A blank card "card" in programmer 0, its bad block table written.
    void MakeCard();
    void SlowTiming(unsigned number = 0);
    // Marks the card as holding a pre-programmed map image.
    void PutPreprogrammedImage();
    // An update data file whose repackaged form is about `size` bytes.
    std::string MakeUpdateFile(const std::string& name, std::uint64_t size);

    std::string folder;
    std::unique_ptr<usb::sim::Bench_t> bench;
    std::shared_ptr<usb::sim::SimDriver_t> sim;
};

}  // namespace guitest
