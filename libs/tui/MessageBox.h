#pragma once

#include "tui/MessageBoxIntf.h"

namespace tui {

// What a front end supplies to put a message box in front of the operator (modal, on
// its UI thread) and return the button code.
class MessageBoxFrontEndIntf_t {
public:
    virtual ~MessageBoxFrontEndIntf_t() = default;
    virtual std::int32_t ShowMessageBox(const std::string& text, std::uint32_t type,
                                        std::uint32_t helpId) = 0;
};

// The message-box service on the UI thread, over the front end's message box (not owned).
class MessageBox_t : public MessageBoxIntf_t {
public:
    explicit MessageBox_t(MessageBoxFrontEndIntf_t& frontEnd) noexcept : frontEnd_(&frontEnd) {}

    std::int32_t Show(const std::string& text, std::uint32_t type, std::uint32_t helpId) override {
        return frontEnd_->ShowMessageBox(text, type, helpId);
    }
    void ShowAndContinue(const std::string& text, std::uint32_t type,
                         std::uint32_t helpId) override {
        Show(text, type, helpId);
    }

private:
    MessageBoxFrontEndIntf_t* frontEnd_;
};

}  // namespace tui
