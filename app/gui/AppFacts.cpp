/*
 * Supplies the product name and the program icon to the dialogs. ProductTitle converts the
 * metadata's product name for Qt. DrawIcon paints a card shape on a 64-unit grid scaled to the
 * requested pixel size. AppIcon paints it once at six sizes, keeps the result in a function-local
 * static and returns copies.
 */
#include "app/gui/AppFacts.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "win/AppMetaData.h"

namespace gui {

QString ProductTitle() {
    return Q(win::AppMetaData::Get().ProductName());
}

namespace {

QPixmap DrawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Every coordinate below is on a 64 by 64 grid: at size 16, s is 0.25, so 54 becomes 13.5
    // pixels.
    const qreal s = size / 64.0;
    // The card: a rounded body with a cut corner, contacts and a label.
    QPainterPath body;
    // Clockwise from the top left. The top-right corner is cut straight from (42,4) to (54,16),
    // and the other three are rounded with quadratic curves over 4 units.
    body.moveTo(14 * s, 4 * s);
    body.lineTo(42 * s, 4 * s);
    body.lineTo(54 * s, 16 * s);
    body.lineTo(54 * s, 56 * s);
    body.quadTo(54 * s, 60 * s, 50 * s, 60 * s);
    body.lineTo(14 * s, 60 * s);
    body.quadTo(10 * s, 60 * s, 10 * s, 56 * s);
    body.lineTo(10 * s, 8 * s);
    body.quadTo(10 * s, 4 * s, 14 * s, 4 * s);
    p.setPen(QPen(QColor(0x1f, 0x3a, 0x5f), 2 * s));
    p.setBrush(QColor(0x3d, 0x6f, 0xb0));
    p.drawPath(body);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe8, 0xc5, 0x4a));
    // Four contacts 5 units wide at x = 17, 25, 33 and 41.
    for (int i = 0; i < 4; ++i) {
        p.drawRect(QRectF((17 + i * 8) * s, 9 * s, 5 * s, 10 * s));
    }
    p.setBrush(QColor(0xf4, 0xf6, 0xf9));
    p.drawRoundedRect(QRectF(16 * s, 28 * s, 32 * s, 24 * s), 3 * s, 3 * s);
    // A check mark with rounded ends on the white label.
    p.setPen(QPen(QColor(0x2f, 0x9e, 0x44), 4 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(
        QPolygonF({QPointF(23 * s, 40 * s), QPointF(30 * s, 46 * s), QPointF(41 * s, 33 * s)}));
    return pixmap;
}

}  // namespace

QIcon AppIcon() {
    // Built on the first call only, and C++ makes that first initialisation thread-safe.
    static const QIcon icon = [] {
        QIcon i;
        for (const int size : {16, 24, 32, 48, 64, 128}) {
            i.addPixmap(DrawIcon(size));
        }
        return i;
    }();
    return icon;
}

}  // namespace gui
