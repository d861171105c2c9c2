#pragma once
// The image header: the first 64 bytes of sector 0 (layout in dsk/SectorLayout.h).

#include <cstdint>
#include <string>

#include "dsk/Geometry.h"
#include "glo/Time.h"

namespace bin {
class istream;
class ostream;
}  // namespace bin

namespace dsk {

class ImageHeader_t {
public:
    // A header with the default values: version 0, flags 1 (made by the disk layer),
    // checksum byte 0, ordinary image, part number "000-00000-00", created at time 0,
    // geometry 1/1/1.
    ImageHeader_t() = default;
    // A header for a new image: the defaults above, created now, with the given geometry
    // and demo choice.
    ImageHeader_t(const Geometry_t& geometry, bool isDemo);

    // Reads 64 bytes from a stream at the start of a plain (descrambled) sector 0. Format
    // failures raise dsk::BadStream_t; sectors per track above 255 and a creation time the
    // time type cannot hold raise glo::OutOfRange_t.
    static ImageHeader_t Read(bin::istream& in);
    // Writes exactly 64 bytes; the signature is always plain.
    void Write(bin::ostream& out) const;

    // Bit 0 of the image flags is clear.
    bool IsPreprogrammed() const;

    // Packs a 12-character part number into the 9 stored bytes. Shorter texts are padded
    // with spaces and longer ones cut after 12 characters; lower-case letters are stored
    // upper-case and any other character outside 0x20..0x5F is stored as a space.
    static void PackPartNumber(const std::string& text, std::uint8_t* out9);
    static std::string UnpackPartNumber(const std::uint8_t* in9);

    std::uint16_t version = 0;
    std::uint8_t imageFlags = 1;
    std::uint8_t checksumByte = 0;
    bool isDemo = false;
    std::string partNumber = "000-00000-00";
    glo::Time_t created;
    Geometry_t geometry;
};

}  // namespace dsk
