#include "app/CachedBlock.h"

#include <algorithm>
#include <exception>

#include "thr/Progress.h"
#include "usb/card/DataCard.h"

namespace app {

CachedBlock_t::CachedBlock_t(usb::DataCard_t& card, std::uint32_t address, std::uint32_t size,
                             std::uint32_t loaded, LostWrites_t* lost)
    : address_(address),
      data_(new std::uint8_t[size]),
      size_(size),
      loaded_(std::min(loaded, size)),
      card_(&card),
      lost_(lost) {
    std::fill(data_.get() + loaded_, data_.get() + size_, std::uint8_t{0xFF});
    card_->ReadCard(address_, data_.get(), loaded_);
}

CachedBlock_t::~CachedBlock_t() {
    if (!dirty_) {
        return;
    }
    try {
        WriteBack();
    } catch (const std::exception& e) {
        Lose(e.what());
    } catch (...) {
        Lose("unknown error");
    }
}

void CachedBlock_t::Lose(const char* reason) noexcept {
    if (lost_ == nullptr) {
        return;
    }
    if (lost_->count == 0) {
        lost_->firstAddress = address_;
        try {
            lost_->firstReason = reason;
        } catch (...) {
            // Without memory for the text the count still tells of the loss.
        }
    }
    ++lost_->count;
}

void CachedBlock_t::WriteBack() {
    // The reports of a write-back go nowhere: it is not a phase of any run.
    thr::Progress_t scratch;
    scratch.SetTotal(2ull * size_);
    card_->EraseBytes(address_, size_, scratch);
    card_->WriteCard(address_, data_.get(), loaded_, scratch);
    dirty_ = false;
}

}  // namespace app
