#pragma once
// Input from a file, read through one fixed buffer. The file's size is taken when it is
// opened; reads never go past it. A stream whose file could not be opened is bad from the
// start, and setstate(badbit) closes the file for good.

#include <cstdint>
#include <memory>
#include <string>

#include "bin/FileHandle.h"
#include "bin/istream.h"

namespace bin {

class ifstream : public istream {
public:
    // Size of the read buffer; reads at least this large bypass it.
    static constexpr std::uint32_t kBufferSize = 64 * 1024;

    explicit ifstream(const std::string& path);
    ~ifstream() override;

    istream& ignore(std::uint64_t n) override;
    int peek() override;
    // Past the end sets fail; eof is left as it was.
    istream& seekg(std::uint64_t position) override;
    // 0 clears eof and fail; otherwise each bit sets its flag, and badbit closes the file.
    void setstate(int flags) override;
    std::int64_t tellg() override;
    void read(byte* data, std::uint32_t n) override;
    bool bad() const override { return !file_.IsOpen(); }
    bool eof() const override { return eof_; }
    bool fail() const override { return fail_; }
    std::uint64_t remaining() const override;

    // The size taken at opening (0 when bad).
    std::uint64_t size() const { return size_; }

private:
    void close() noexcept;
    // Reads from the file at offset into data; false (and the stream closed) on an error or a
    // file that shrank under us.
    bool readFile(byte* data, std::uint64_t offset, std::uint32_t n);

    std::uint64_t size_ = 0;  // before file_, which sets it
    FileHandle_t file_;
    std::uint64_t pos_ = 0;
    bool eof_ = false;
    bool fail_ = false;
    std::unique_ptr<byte[]> buffer_;
    std::uint64_t bufferStart_ = 0;  // file offset of buffer_[0]
    std::uint32_t bufferLength_ = 0;
};

}  // namespace bin
