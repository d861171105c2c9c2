/*
 * Animates stripes on a progress bar. A basic timer calls Tick, which advances the frame through
 * NextStripeFrame and asks for a repaint while running_ is set. paintEvent draws the fill, the
 * stripes clipped inside a one-pixel border, and the border into a pixmap, then copies it to the
 * widget. Painting runs inside Guarded, so a render failure is kept as the pending exception
 * instead of leaving the event handler.
 */
#include "app/gui/IndefiniteProgressCtrl.h"

#include <QPainter>
#include <QPixmap>
#include <QTimerEvent>

#include "app/gui/Guard.h"
#include "gdi/Exception.h"
#include "glo/Here.h"
#include "tui/StripeFrames.h"

namespace tui {

IndefiniteProgressCtrl_t::IndefiniteProgressCtrl_t(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    setAttribute(Qt::WA_OpaquePaintEvent);  // the whole area is painted; no erasing
    timer_.start(static_cast<int>(kStripeTickMs), this);
}

void IndefiniteProgressCtrl_t::Tick() {
    if (!running_) {
        return;  // the timer keeps running while the animation is stopped
    }
    // Restarting after the frame has advanced counts the next 25 ms interval from now.
    timer_.stop();
    frame_ = NextStripeFrame(frame_);
    update();
    timer_.start(static_cast<int>(kStripeTickMs), this);
}

void IndefiniteProgressCtrl_t::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timer_.timerId()) {
        Tick();
        return;
    }
    QProgressBar::timerEvent(event);
}

void IndefiniteProgressCtrl_t::paintEvent(QPaintEvent* /*event*/) {
    gui::Guarded([this] {
        const QRect area = rect();
        if (area.isEmpty()) {
            return;
        }
        const qreal ratio = devicePixelRatioF();
        // The buffer is sized in device pixels: on a screen with ratio 2, a 100x20 bar needs a
        // 200x40 pixmap. Setting the ratio afterward lets the painter keep working in logical
        // coordinates.
        QPixmap buffer(area.size() * ratio);
        if (buffer.isNull()) {
            throw gdi::RenderFailed_t(GLO_HERE, "The progress bar's buffer cannot be made.");
        }
        buffer.setDevicePixelRatio(ratio);
        {
            QPainter p(&buffer);
            p.fillRect(area, palette().color(QPalette::Midlight));
            p.setPen(QPen(palette().color(QPalette::Highlight), 1));
            const QRect inner = area.adjusted(1, 1, -1, -1);
            p.setClipRect(inner);
            for (const auto& line :
                 StripeLines(inner.left(), inner.top(), inner.width(), inner.height(), frame_)) {
                p.drawLine(line.x1, line.y1, line.x2, line.y2);
            }
            p.setClipping(false);
            p.setPen(palette().color(QPalette::Mid));
            p.setBrush(Qt::NoBrush);
            p.drawRect(area.adjusted(0, 0, -1, -1));
        }
        QPainter screen(this);
        if (!screen.isActive()) {
            throw gdi::RenderFailed_t(GLO_HERE, "The progress bar cannot be drawn.");
        }
        screen.drawPixmap(0, 0, buffer);
    });
}

}  // namespace tui
