/*
 * Moves raw pages between the codec and bulk transfers through one vector of Capacity() bytes plus
 * one spare raw page. Fill methods and ReadFromDevice append after fill_, while drain methods work
 * on whole pages from offset 0. KeepFrom then slides any partial page to the front, so the next
 * read completes it. fill_ is the single position all methods share.
 */
#include "usb/card/Buffer.h"

#include <algorithm>
#include <cstring>

#include "glo/Exception.h"
#include "usb/card/CardGeometry.h"
#include "usb/device/DataCardDevice.h"
#include "usb/device/Driver.h"

namespace usb {

// The extra raw page lets a page begun just below capacity_ finish inside storage. With full
// capacity and 528-byte raw pages, 124 pages fill 65472 bytes exactly.
Buffer_t::Buffer_t(const CardGeometry_t& geometry, std::uint32_t requested)
    : rawPageSize_(geometry.RawPageSize()),
      codec_(Page_t::Create(geometry)),
      capacity_(std::min(requested, kMaxTransfer)),
      storage_(static_cast<std::size_t>(capacity_) + rawPageSize_) {}

std::uint32_t Buffer_t::ReadFromDevice(DataCardDevice_t& device, std::uint32_t n) {
    const std::uint32_t m = std::min(capacity_, n);
    // Owners drain before reading, so less than one raw page is held here.
    GLO_ASSERT(static_cast<std::size_t>(fill_) + m <= storage_.size());
    std::uint32_t count = 0;
    device.BulkRead(kPipeIn, storage_.data() + fill_, m, count);
    // A short bulk read fails the assertion instead of leaving a gap among the held pages.
    GLO_ASSERT(count == m);
    fill_ += m;
    return m;
}

void Buffer_t::WriteToDevice(DataCardDevice_t& device, std::uint32_t n) {
    const std::uint32_t m = std::min(fill_, n);
    std::uint32_t count = 0;
    device.BulkWrite(kPipeOut, storage_.data(), m, count);
    GLO_ASSERT(count == m);
    // Bytes not sent slide to the front, so the next write starts with them.
    KeepFrom(m);
}

void Buffer_t::Exchange(std::vector<std::uint8_t>& other, std::uint32_t fill) {
    // The size check keeps the capacity-plus-one-page storage invariant after the swap.
    GLO_ASSERT(other.size() == storage_.size() && fill <= capacity_);
    storage_.swap(other);
    fill_ = fill;
}

// A page starts only below Capacity(): the storage holds one raw page beyond it, so a page
// started there always fits, and none starts past it.
std::uint32_t Buffer_t::FillFromStream(bin::istream& in, std::uint32_t most) {
    std::uint32_t at = fill_;
    std::uint32_t pages = 0;
    while (at < capacity_ && pages < most) {
        codec_->EncodeFromStream(in, storage_.data() + at);
        // The page encoded when input ends is neither counted nor included in fill_.
        if (codec_->InputEnded()) {
            break;
        }
        ++pages;
        at += rawPageSize_;
    }
    fill_ = at;
    return pages;
}

std::uint32_t Buffer_t::FillFromMemory(const std::uint8_t* source, std::uint32_t length,
                                       std::uint32_t offset) {
    std::uint32_t at = fill_;
    std::uint32_t total = 0;
    while (at < capacity_) {
        const std::uint32_t used =
            codec_->EncodeFromMemory(source, length, offset, storage_.data() + at);
        if (used == 0) {
            break;
        }
        source += used;
        length -= used;
        total += used;
        // Only the first page starts at the caller's offset; later pages start at data offset 0.
        offset = 0;
        at += rawPageSize_;
    }
    fill_ = at;
    return total;
}

void Buffer_t::KeepFrom(std::uint32_t from) {
    const std::uint32_t rest = fill_ - from;
    // memmove, because the ranges may overlap. It is skipped when nothing remains or nothing was
    // consumed.
    if (rest != 0 && from != 0) {
        std::memmove(storage_.data(), storage_.data() + from, rest);
    }
    fill_ = rest;
}

std::uint32_t Buffer_t::DrainToStream(bin::ostream& out) {
    std::uint32_t at = 0;
    std::uint32_t total = 0;
    while (WholePageAt(at)) {
        total += codec_->DecodeToStream(out, storage_.data() + at);
        at += rawPageSize_;
    }
    KeepFrom(at);
    return total;
}

std::uint32_t Buffer_t::DrainToMemory(std::uint8_t* destination, std::uint32_t length,
                                      std::uint32_t offset) {
    std::uint32_t at = 0;
    std::uint32_t total = 0;
    if (WholePageAt(at)) {
        // Stops once length reaches 0, so any whole pages after that stay held for the next call.
        do {
            const std::uint32_t n =
                codec_->DecodeToMemory(destination, length, offset, storage_.data() + at);
            destination += n;
            length -= n;
            total += n;
            offset = 0;
            at += rawPageSize_;
        } while (length != 0 && WholePageAt(at));
    }
    KeepFrom(at);
    return total;
}

std::uint32_t Buffer_t::CompareDrain(bin::istream& in, bool& equal) {
    equal = true;
    std::uint32_t at = 0;
    std::uint32_t total = 0;
    while (equal && WholePageAt(at)) {
        const std::uint32_t n = codec_->CompareWithStream(in, storage_.data() + at, equal);
        // A zero count ends the compare without consuming that page, which stays held. A differing
        // page is consumed and ends the loop.
        if (n == 0) {
            break;
        }
        total += n;
        at += rawPageSize_;
    }
    KeepFrom(at);
    return total;
}

std::uint32_t Buffer_t::BlankDrain(bool& blank) {
    blank = true;
    std::uint32_t at = 0;
    std::uint32_t total = 0;
    while (blank && WholePageAt(at)) {
        // The first page that is not blank is still consumed and counted before the loop stops.
        total += codec_->IsBlank(storage_.data() + at, blank);
        at += rawPageSize_;
    }
    KeepFrom(at);
    return total;
}

}  // namespace usb
