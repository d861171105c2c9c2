#pragma once
// The program's facts as the dialogs show them, and its icon.

#include <QIcon>
#include <QString>

#include <string>

namespace gui {

// "Cardwright": captions of message boxes and the error dialog.
QString ProductTitle();
// The program icon (a data card), drawn at the usual sizes.
QIcon AppIcon();
// Text for Qt from the program's narrow (UTF-8) strings.
inline QString Q(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace gui
