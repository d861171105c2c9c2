/*
 * Collects writes in buffer_ and hands them to FileHandle_t in one Write per flush; position_
 * counts every byte given to write, buffered or not. In atomic mode temporaryPath_ stays non-empty
 * until Commit renames the file, and that tells the destructor whether a leftover must be removed.
 */
#include "bin/ofstream.h"

#include <cstring>

namespace bin {

ofstream::ofstream(const std::string& path, Mode_t mode)
    : path_(path),
      mode_(mode),
      file_(mode == Mode_t::Atomic ? FileHandle_t::CreateBeside(path, temporaryPath_)
                                   : FileHandle_t::CreateForWriting(path)),
      buffer_(std::make_unique<byte[]>(kBufferSize)) {}

ofstream::ofstream(StandardOutput_t)
    : path_("-"),
      mode_(Mode_t::Replace),
      file_(FileHandle_t::StandardOutput()),
      buffer_(std::make_unique<byte[]>(kBufferSize)) {}

ofstream::~ofstream() {
    if (mode_ == Mode_t::Atomic) {
        if (!temporaryPath_.empty()) {
            FileHandle_t::Remove(temporaryPath_);
        }
        return;
    }
    try {
        Flush();
    } catch (...) {
        // Nothing to report to from a destructor; Commit reports write failures.
    }
}

void ofstream::Flush() {
    if (buffered_ != 0) {
        const std::uint32_t n = buffered_;
        // Zeroed before the write so that a Write that throws does not leave the same bytes for
        // the destructor to write again.
        buffered_ = 0;
        file_.Write(buffer_.get(), n);
    }
}

ostream& ofstream::seekp(std::uint64_t position) {
    Flush();
    file_.Seek(position);
    position_ = position;
    return *this;
}

ostream& ofstream::write(const byte* data, std::uint32_t n) {
    // With 1000 bytes buffered, a write of 1048000 no longer fits, so the buffer is flushed first
    // to keep the bytes in order.
    if (n > kBufferSize - buffered_) {
        Flush();
    }
    if (n >= kBufferSize) {
        file_.Write(data, n);
    } else {
        std::memcpy(buffer_.get() + buffered_, data, n);
        buffered_ += n;
    }
    position_ += n;
    return *this;
}

void ofstream::Commit() {
    Flush();
    if (mode_ == Mode_t::Atomic) {
        // Synced before the rename so the output's name never points at data not yet on the
        // device.
        file_.Sync();
        file_.Close();
        FileHandle_t::Rename(temporaryPath_, path_);
        // Cleared so the destructor treats the stream as committed and removes nothing.
        temporaryPath_.clear();
    } else {
        file_.Close();
    }
}

}  // namespace bin
