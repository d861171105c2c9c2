#pragma once
// An open file of the platform, closed when the handle goes. The file streams reach the
// operating system only through this class; its platform half is posix/FileHandle.cpp.
// Failures that a caller cannot branch on raise win::FileError_t, whose message names the
// path.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "bin/Byte.h"

namespace bin {

class FileHandle_t {
public:
    FileHandle_t() = default;
    FileHandle_t(FileHandle_t&& other) noexcept;
    FileHandle_t& operator=(FileHandle_t&& other) noexcept;
    FileHandle_t(const FileHandle_t&) = delete;
    FileHandle_t& operator=(const FileHandle_t&) = delete;
    // Closes the file; a failure to close is ignored (Close reports it).
    ~FileHandle_t();

    // An existing file that is not a folder, for reading from the start; its size in `size`.
    // A handle that is not open when the file cannot be opened.
    static FileHandle_t OpenForReading(const std::string& path, std::uint64_t& size);
    // Creates path, or empties it, for writing (mode 0666 less the umask).
    static FileHandle_t CreateForWriting(const std::string& path);
    // Creates a new file for writing in the folder of path, named after it and not used
    // before (mode 0666 less the umask); its name in `temporaryPath`. An existing path that
    // is a device, FIFO or socket is refused (see SpecialFileKind) before anything is made.
    static FileHandle_t CreateBeside(const std::string& path, std::string& temporaryPath);
    // Opens path for writing at its end, creating it when missing (mode 0666 less the
    // umask); every Write lands after what the file held, whoever else appends. The size the
    // file had when opened in `size`; `created` (when given) tells whether this call made
    // the file. A folder or another file that is not regular is refused.
    static FileHandle_t OpenForAppending(const std::string& path, std::uint64_t& size,
                                         bool* created = nullptr);
    // The process's standard output; it stays open when the handle goes.
    static FileHandle_t StandardOutput();

    // Moves `from` to `to` in one step; when `to` is a symbolic link, the link itself is
    // replaced. The folder of `to` is synced, so the new name survives a power cut. A `to`
    // that has become a device, FIFO or socket meanwhile is refused and left as it is.
    static void Rename(const std::string& from, const std::string& to);
    // What path is when it is a file that an output must never replace: "a character
    // device", "a block device", "a FIFO" or "a socket"; null when it is missing, a regular
    // file, a symbolic link (an output replaces the link, never what it points to) or a
    // folder. The path itself is looked at, not what a link at it points to.
    static const char* SpecialFileKind(const std::string& path) noexcept;
    // Removes path; a failure is ignored.
    static void Remove(const std::string& path) noexcept;
    // Brings the folder that holds path to the storage device, so that a name made in it
    // survives a power cut.
    static void SyncFolderOf(const std::string& path);

    bool IsOpen() const noexcept { return fd_ >= 0; }
    const std::string& Path() const noexcept { return path_; }

    // Reads n bytes at offset; false on an error or when the file ends first.
    bool ReadAt(std::uint64_t offset, byte* data, std::size_t n) noexcept;
    // Writes all n bytes at the current position.
    void Write(const byte* data, std::size_t n);
    // Moves the current position.
    void Seek(std::uint64_t position);
    // Brings what was written to the storage device.
    void Sync();
    // Takes an exclusive lock on the whole file (flock), held until the file is closed;
    // waits up to timeoutMs for another holder, then raises win::FileError_t.
    void LockExclusive(std::uint32_t timeoutMs);
    // The file's size now.
    std::uint64_t Size() const;
    // Cuts the file back to size bytes; false when that failed.
    bool Truncate(std::uint64_t size) noexcept;
    // Closes the file, reporting a failure.
    void Close();

private:
    FileHandle_t(int fd, std::string path, bool owned) noexcept
        : fd_(fd), owned_(owned), path_(std::move(path)) {}
    [[noreturn]] void Fail(int err) const;

    int fd_ = -1;
    bool owned_ = true;
    std::string path_;
};

}  // namespace bin
