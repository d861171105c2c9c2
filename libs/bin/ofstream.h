#pragma once
// Output to a file, written through one fixed buffer. Every failure raises win::FileError_t,
// whose message names the output path.
//
// Replace mode creates the file, or empties an existing one, and writes into it as it goes.
// Atomic mode writes to a new temporary file in the output's own folder; Commit syncs it and
// renames it over the output in one step, so the output is either as it was or complete.
// Destroying an atomic stream without Commit removes the temporary file and leaves the
// output untouched. When the output path is a symbolic link, the link itself is replaced;
// what it points to is never written.

#include <cstdint>
#include <memory>
#include <string>

#include "bin/FileHandle.h"
#include "bin/ostream.h"

namespace bin {

class ofstream : public ostream {
public:
    enum class Mode_t { Replace, Atomic };
    // The process's standard output (Commit flushes it; it is never closed).
    struct StandardOutput_t {};

    // Size of the write buffer; writes at least this large bypass it.
    static constexpr std::uint32_t kBufferSize = 1024 * 1024;

    explicit ofstream(const std::string& path, Mode_t mode = Mode_t::Replace);
    explicit ofstream(StandardOutput_t);
    // Without Commit: an atomic stream removes its temporary file; a replace stream writes
    // what is buffered (failures ignored) and closes the file.
    ~ofstream() override;

    // Flushes the buffer and moves the position (not on standard output).
    ostream& seekp(std::uint64_t position) override;
    std::int64_t tellp() override { return static_cast<std::int64_t>(position_); }
    ostream& write(const byte* data, std::uint32_t n) override;

    // Writes what is buffered and finishes the file: an atomic stream syncs it and renames it
    // into place; a replace stream closes it. The stream takes no more writes.
    void Commit();

    // The output path ("-" for standard output).
    const std::string& path() const noexcept { return path_; }

private:
    void Flush();

    std::string path_;
    Mode_t mode_;
    std::string temporaryPath_;  // atomic mode, until committed; before file_, which sets it
    FileHandle_t file_;
    std::unique_ptr<byte[]> buffer_;
    std::uint32_t buffered_ = 0;
    std::uint64_t position_ = 0;
};

}  // namespace bin
