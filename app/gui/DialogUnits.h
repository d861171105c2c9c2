#pragma once
// Sizes from dialog-template units, scaled by the dialog's font: a horizontal unit is a
// quarter of the average character width, a vertical one an eighth of the line height.

#include <QFontMetrics>
#include <QWidget>

namespace gui {

inline int DluX(const QWidget& w, int units) {
    return (units * QFontMetrics(w.font()).averageCharWidth() + 2) / 4;
}
inline int DluY(const QWidget& w, int units) {
    return (units * QFontMetrics(w.font()).height() + 4) / 8;
}

// The control number as the widget's object name, so tests find it by number.
inline void SetControlId(QObject& object, int id) {
    object.setObjectName(QString::number(id));
}

}  // namespace gui
