#pragma once
// An opened file as the streamed input of app::VupReader_t: read front to back from its
// start. The size is taken once, at construction; reading never goes past it, and a file
// that ends before it (it shrank while it was read) is a malformed input, not a fault.
// The system is asked to read ahead of the reader, so that a file not yet in the page cache
// arrives while the bytes before it are checked.

#include <cstdint>

#include "app/VupReader.h"
#include "win/File.h"

namespace app {

class VupFileSource_t : public VupSourceIntf_t {
public:
    // Rewinds the file. An empty file is refused with win::MappedFileError_t, as a mapping
    // of it would be.
    explicit VupFileSource_t(win::File_t& file);

    std::uint64_t Size() const override { return size; }
    // BadVupFile_t "The file changed while it was read" when the file ends early; the
    // win::Error_t family when reading fails.
    void Read(std::uint8_t* data, std::size_t count) override;

private:
    win::File_t& file;
    std::uint64_t size;
    std::uint64_t position = 0;  // of the next byte to read
    std::uint64_t hinted = 0;    // the system was asked to read up to here
};

}  // namespace app
