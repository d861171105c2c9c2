/*
 * Serves reads from a file through one buffer that caches the window from bufferStart_ for
 * bufferLength_ bytes, filled by positional reads, so the file's own offset is never used. pos_ is
 * tracked apart from the window and bounded by the size taken at opening. Any read error or short
 * read closes the file, which makes the stream bad for good. peek and small reads refill the
 * window at pos_; reads of kBufferSize or more go directly to the caller.
 */
#include "bin/ifstream.h"

#include <algorithm>
#include <cstring>

namespace bin {

// The buffer exists only when the file opened; a bad stream never reaches code that indexes it,
// because peek and read check good() first.
ifstream::ifstream(const std::string& path) : file_(FileHandle_t::OpenForReading(path, size_)) {
    if (file_.IsOpen()) {
        buffer_ = std::make_unique<byte[]>(kBufferSize);
    }
}

ifstream::~ifstream() = default;

void ifstream::close() noexcept {
    // Assigning an empty handle closes the file, so bad() becomes true from here on.
    file_ = FileHandle_t();
    bufferLength_ = 0;
}

bool ifstream::readFile(byte* data, std::uint64_t offset, std::uint32_t n) {
    if (!file_.ReadAt(offset, data, n)) {
        close();
        return false;
    }
    return true;
}

istream& ifstream::ignore(std::uint64_t n) {
    if (!good() || n == 0) {
        return *this;
    }
    if (eof_) {
        fail_ = true;
        return *this;
    }
    // Clamped to the end rather than failing: from pos_ 10 in a 100-byte file, ignore(200) lands
    // at 100 and sets eof.
    pos_ = n >= size_ - pos_ ? size_ : pos_ + n;
    if (pos_ == size_) {
        eof_ = true;
    }
    return *this;
}

int ifstream::peek() {
    if (eof_ || !good() || pos_ >= size_) {
        return -1;
    }
    // Refills only when pos_ lies outside the cached window; with a 100000-byte file, a peek at
    // 70000 loads the 30000 bytes from 70000.
    if (pos_ < bufferStart_ || pos_ >= bufferStart_ + bufferLength_) {
        const auto n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(kBufferSize, size_ - pos_));
        if (!readFile(buffer_.get(), pos_, n)) {
            return -1;
        }
        bufferStart_ = pos_;
        bufferLength_ = n;
    }
    return buffer_[pos_ - bufferStart_];
}

istream& ifstream::seekg(std::uint64_t position) {
    if (!good()) {
        return *this;
    }
    if (position > size_) {
        fail_ = true;
    } else {
        pos_ = position;
    }
    return *this;
}

void ifstream::setstate(int flags) {
    if (flags == 0) {
        eof_ = false;
        fail_ = false;
        return;
    }
    if (flags & eofbit) {
        eof_ = true;
    }
    if (flags & failbit) {
        fail_ = true;
    }
    if (flags & badbit) {
        close();
    }
}

std::int64_t ifstream::tellg() {
    return bad() ? -1 : static_cast<std::int64_t>(pos_);
}

void ifstream::read(byte* data, std::uint32_t n) {
    if (!good()) {
        return;
    }
    // Checked before any byte moves, so a read transfers all n bytes or none; comparing with size_
    // - pos_ keeps pos_ + n from wrapping.
    if (eof_ || n > size_ - pos_) {
        fail_ = true;
        return;
    }
    // Bytes already in the window are copied first; what is left then goes straight to the caller
    // or triggers a refill and another pass.
    while (n > 0) {
        if (pos_ >= bufferStart_ && pos_ < bufferStart_ + bufferLength_) {
            const auto offset = static_cast<std::uint32_t>(pos_ - bufferStart_);
            const std::uint32_t step = std::min(n, bufferLength_ - offset);
            std::memcpy(data, buffer_.get() + offset, step);
            data += step;
            pos_ += step;
            n -= step;
        } else if (n >= kBufferSize) {
            // Large reads go straight to the caller's memory.
            if (!readFile(data, pos_, n)) {
                return;
            }
            pos_ += n;
            n = 0;
        } else {
            const auto fill =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(kBufferSize, size_ - pos_));
            // Emptied before the fill so that a failed read leaves no window claiming bytes it
            // does not hold.
            bufferLength_ = 0;
            if (!readFile(buffer_.get(), pos_, fill)) {
                return;
            }
            bufferStart_ = pos_;
            bufferLength_ = fill;
        }
    }
    if (pos_ == size_) {
        eof_ = true;
    }
}

std::uint64_t ifstream::remaining() const {
    return bad() ? 0 : size_ - pos_;
}

}  // namespace bin
