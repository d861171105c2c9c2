#pragma once
// A medium over an existing file (an image file, or a block device such as a card reader).
// Its size is the file's size when opened, capped at 4 GiB - 1, the largest size the
// medium interface can state. Failures raise win::FileError_t naming the path.

#include <cstdint>
#include <string>

#include "dsk/Media.h"

namespace dsk {

class FileMedia_t : public Media_t {
public:
    // Opens the file for reading, or for reading and writing when !readOnly. The file is
    // never created; a directory is refused.
    FileMedia_t(const std::string& path, bool readOnly);
    ~FileMedia_t() override;

    std::uint32_t GetSize() override { return size; }
    // Asserts that the medium is writable.
    void Write(const std::uint8_t* data, std::uint32_t count) override;
    std::uint32_t Read(std::uint8_t* data, std::uint32_t count) override;
    void Seek(std::uint32_t position) override { pos = position; }
    std::string GetName() override { return path; }
    bool IsReadOnly() override { return readOnly; }

private:
    std::string path;
    int fd = -1;
    std::uint32_t size = 0;
    std::uint32_t pos = 0;
    bool readOnly;
};

}  // namespace dsk
