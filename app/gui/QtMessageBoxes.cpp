/*
 * Turns the program's message-box style word into a modal QMessageBox and the pressed button back
 * into the program's answer code. Masked bits of the style pick the icon, the button list and the
 * default button. ShowMessageBox forwards to the static Show with its stored parent and does not
 * use the help id.
 */
#include "app/gui/QtMessageBoxes.h"

#include <QMessageBox>
#include <QPushButton>

#include <vector>

#include "app/gui/AppFacts.h"

namespace gui {

namespace {

QMessageBox::Icon IconFor(std::uint32_t type) {
    // Only the icon bits count; an unknown value gives no icon.
    switch (type & tui::kMbIconMask) {
        case tui::kMbIconError:
            return QMessageBox::Critical;
        case tui::kMbIconQuestion:
            return QMessageBox::Question;
        case tui::kMbIconExclamation:
            return QMessageBox::Warning;
        case tui::kMbIconInformation:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

// A button of the box with the code it answers.
struct Button_t {
    QMessageBox::StandardButton button;
    std::int32_t code;
};

// The box's buttons in the order a style lists them, with their codes.
std::vector<Button_t> ButtonsFor(std::uint32_t type) {
    std::vector<Button_t> buttons;
    switch (type & tui::kMbButtonMask) {
        case tui::kMbOkCancel:
            buttons = {{QMessageBox::Ok, tui::kIdOk}, {QMessageBox::Cancel, tui::kIdCancel}};
            break;
        case 3:  // Yes, No, Cancel
            buttons = {{QMessageBox::Yes, tui::kIdYes},
                       {QMessageBox::No, tui::kIdNo},
                       {QMessageBox::Cancel, tui::kIdCancel}};
            break;
        case tui::kMbYesNo:
            buttons = {{QMessageBox::Yes, tui::kIdYes}, {QMessageBox::No, tui::kIdNo}};
            break;
        // Any other button style, unknown ones included, falls back to OK alone.
        default:
            buttons = {{QMessageBox::Ok, tui::kIdOk}};
            break;
    }
    return buttons;
}

}  // namespace

std::int32_t QtMessageBoxes_t::ShowMessageBox(const std::string& text, std::uint32_t type,
                                              std::uint32_t /*helpId*/) {
    return Show(parent_, text, type);
}

std::int32_t QtMessageBoxes_t::Show(QWidget* parent, const std::string& text, std::uint32_t type) {
    QMessageBox box(parent);
    box.setWindowTitle(ProductTitle());
    box.setTextFormat(Qt::PlainText);
    // The text is read as UTF-8 and shown as plain text, so markup characters appear as typed.
    box.setText(QString::fromUtf8(text.c_str()));
    box.setIcon(IconFor(type));
    const std::vector<Button_t> buttons = ButtonsFor(type);
    QMessageBox::StandardButtons set;
    for (const auto& b : buttons) {
        set |= b.button;
    }
    box.setStandardButtons(set);
    // The default-button bits shifted down by 8 give an index into the list: 1 with Yes/No picks
    // No, and an index past the end, such as 2 with two buttons, falls back to the first button.
    const std::size_t defaultIndex = (type & tui::kMbDefButtonMask) >> 8;
    box.setDefaultButton(buttons[defaultIndex < buttons.size() ? defaultIndex : 0].button);
    // Escape answers only where the box has a way out: OK alone, or Cancel.
    if (set.testFlag(QMessageBox::Cancel)) {
        box.setEscapeButton(QMessageBox::Cancel);
    } else if (buttons.size() == 1) {
        box.setEscapeButton(QMessageBox::Ok);
    }
    box.exec();
    // The clicked button is matched to its code by pointer; if nothing matches, the fallback below
    // answers.
    const auto* clicked = box.clickedButton();
    for (const auto& b : buttons) {
        if (clicked != nullptr && clicked == box.button(b.button)) {
            return b.code;
        }
    }
    // Closed some other way: what Escape would have answered.
    return set.testFlag(QMessageBox::Cancel) ? tui::kIdCancel
                                             : (buttons.size() == 1 ? tui::kIdOk : tui::kIdNo);
}

}  // namespace gui
