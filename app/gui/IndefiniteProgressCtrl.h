#pragma once
// A progress bar for work of unknown length: diagonal stripes that move one pixel every
// 25 ms and repeat every 26 ticks, drawn double-buffered.

#include <QBasicTimer>
#include <QProgressBar>

namespace tui {

class IndefiniteProgressCtrl_t : public QProgressBar {
    Q_OBJECT
public:
    explicit IndefiniteProgressCtrl_t(QWidget* parent = nullptr);

    void SetRunning(bool running) noexcept { running_ = running; }
    bool IsRunning() const noexcept { return running_; }
    int Frame() const noexcept { return frame_; }

    // One tick of the animation timer (what the timer calls).
    void Tick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QBasicTimer timer_;
    int frame_ = 0;
    bool running_ = true;
};

}  // namespace tui
