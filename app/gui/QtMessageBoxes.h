#pragma once
// Message boxes in Qt, from the program's style flags: buttons, icon and default button,
// returning the pressed button's code.

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <string>

#include "tui/MessageBox.h"

namespace gui {

class QtMessageBoxes_t : public tui::MessageBoxFrontEndIntf_t {
public:
    explicit QtMessageBoxes_t(QWidget* parent = nullptr) : parent_(parent) {}

    std::int32_t ShowMessageBox(const std::string& text, std::uint32_t type,
                                std::uint32_t helpId) override;

    // The same, as a free function for boxes that have no service object.
    static std::int32_t Show(QWidget* parent, const std::string& text, std::uint32_t type);

private:
    QPointer<QWidget> parent_;
};

}  // namespace gui
