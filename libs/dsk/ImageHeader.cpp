/*
 * Reads and writes the 64-byte image header field by field in layout order, raising
 * dsk::BadStream_t for a bad signature, sector size or zero geometry value. Read expects a
 * descrambled sector and accepts only a plain signature; which plain signature it is sets the demo
 * flag. The 12-character part number is packed six bits per character into nine bytes. Write
 * stores the version as two bytes and the creation time twice: a short form near the start, which
 * Read skips, and the full calendar fields at the end, from which Read rebuilds it.
 */
#include "dsk/ImageHeader.h"

#include "bin/istream.h"
#include "bin/ostream.h"
#include "dsk/BadStream.h"
#include "dsk/SectorLayout.h"
#include "dsk/Signature.h"
#include "glo/Exception.h"

namespace dsk {

namespace {

void RequireGood(const bin::istream& in) {
    if (!in.good()) {
        throw BadStream_t(GLO_HERE);
    }
}

}  // namespace

ImageHeader_t::ImageHeader_t(const Geometry_t& geometry_, bool isDemo_)
    : isDemo(isDemo_), created(glo::Time_t::Now()), geometry(geometry_) {}

bool ImageHeader_t::IsPreprogrammed() const {
    // The default flags are 1, so headers built here are not pre-programmed; only a header read
    // with bit 0 clear is.
    return (imageFlags & layout::kImageFlagMadeByLayer) == 0;
}

namespace {

// Sectors per track, heads and cylinders: none may be 0, and sectors per track fit a byte.
Geometry_t ReadGeometry(bin::istream& in) {
    std::uint16_t sectorsPerTrack = 0;
    std::uint16_t heads = 0;
    std::uint16_t cylinders = 0;
    in.readU16(sectorsPerTrack).readU16(heads).readU16(cylinders);
    RequireGood(in);
    // Each zero is rejected here because the Geometry_t constructor only asserts nonzero values.
    if (sectorsPerTrack == 0) {
        throw BadStream_t(GLO_HERE);
    }
    if (heads == 0) {
        throw BadStream_t(GLO_HERE);
    }
    if (cylinders == 0) {
        throw BadStream_t(GLO_HERE);
    }
    // The field is 16 bits but held in a byte; a larger value is out of range rather than
    // malformed, so it raises glo::OutOfRange_t instead.
    if (sectorsPerTrack > 0xFF) {
        throw glo::OutOfRange_t(GLO_HERE, "The image header gives " +
                                              std::to_string(sectorsPerTrack) +
                                              " sectors per track; at most 255 are allowed.");
    }
    return Geometry_t(static_cast<std::uint8_t>(sectorsPerTrack), heads, cylinders);
}

// The creation time: year, month, day, hour, minute, second.
glo::Time_t ReadCreated(bin::istream& in) {
    std::uint16_t year = 0;
    in.readU16(year);
    // The six fields are read into locals and one stream check after them covers all of them.
    const std::uint8_t month = in.readByte();
    const std::uint8_t day = in.readByte();
    const std::uint8_t hour = in.readByte();
    const std::uint8_t minute = in.readByte();
    const std::uint8_t second = in.readByte();
    RequireGood(in);
    // Calendar fields as UTC; out-of-range fields carry into the next larger one and a
    // result outside the 32-bit time raises glo::OutOfRange_t.
    return glo::Time_t(year, month, day, hour, minute, second);
}

}  // namespace

ImageHeader_t ImageHeader_t::Read(bin::istream& in) {
    ImageHeader_t h;
    // The reserved leading bytes are skipped without checking their contents.
    in.ignore(layout::kHdrReservedSize);
    const std::uint8_t major = in.readByte();
    const std::uint8_t minor = in.readByte();
    // Example: major 2 and minor 15 give 215; major 2 with minor 150 gives 350, the same as major
    // 3 with minor 50, which is why Write splits the version again.
    h.version = static_cast<std::uint16_t>(major * 100 + minor);
    // The short creation date is never read; the full one at the end of the header is used
    // instead.
    in.ignore(2).ignore(2);  // short creation date, then two zero bytes
    in.readU8(h.imageFlags).readU8(h.checksumByte);
    RequireGood(in);

    std::uint8_t sig[layout::kSignatureSize] = {};
    in.read(sig, layout::kSignatureSize);
    RequireGood(in);
    const Signature_t signature(sig);
    // RequireValid raises for an unknown signature; a scrambled one is valid but rejected just
    // below, since this reader expects descrambled bytes.
    signature.RequireValid();
    if (signature.Kind() != Signature_t::Kind_t::Plain) {
        throw BadStream_t(GLO_HERE);
    }
    h.isDemo = signature.IsDemo();

    std::uint16_t sectorSize = 0;
    in.readU16(sectorSize);
    RequireGood(in);
    // Only the fixed header value is accepted; any other sector size is a format failure.
    if (sectorSize != layout::kHeaderSectorSize) {
        throw BadStream_t(GLO_HERE);
    }
    h.geometry = ReadGeometry(in);

    // Both zero runs are skipped without checking that they are zero.
    in.ignore(layout::kHdrZero30Size).ignore(layout::kHdrZero32Size);
    std::uint8_t packed[layout::kPartNumberBytes] = {};
    in.read(packed, layout::kPartNumberBytes);
    RequireGood(in);
    // Any nine bytes unpack to twelve characters, so this step cannot fail once the bytes are
    // read.
    h.partNumber = UnpackPartNumber(packed);

    h.created = ReadCreated(in);
    return h;
}

void ImageHeader_t::Write(bin::ostream& out) const {
    // A header read from an image may carry a minor byte of 100 or more; the version it
    // gives is written back as version / 100 and version % 100, which must fit their bytes.
    constexpr std::uint16_t kMaxVersion = 0xFF * 100 + 99;
    // Example: the largest storable version 25599 splits into bytes 255 and 99.
    if (version > kMaxVersion) {
        throw glo::OutOfRange_t(GLO_HERE, "The image header's version " + std::to_string(version) +
                                              " cannot be stored; at most " +
                                              std::to_string(kMaxVersion) + " can.");
    }
    // Converted once so the short and full dates come from the same calendar fields.
    const glo::CalendarTime_t c = created.ToCalendar();
    out.writeFill(layout::kHdrReservedSize, 0);
    out.writeU8(static_cast<std::uint8_t>(version / 100));
    out.writeU8(static_cast<std::uint8_t>(version % 100));
    // Short date: month, then year minus 1900 cut to a byte, so only years 1900 to 2155 survive
    // intact; Read skips both bytes.
    out.writeU8(static_cast<std::uint8_t>(c.month));
    out.writeU8(static_cast<std::uint8_t>(c.year - 1900));
    out.writeFill(layout::kHdrZero12Size, 0);
    out.writeU8(imageFlags).writeU8(checksumByte);
    // The signature is always a plain one chosen by isDemo; scrambling happens later, over the
    // whole sector.
    out.write(Signature_t::PlainBytes(isDemo), layout::kSignatureSize);
    out.writeU16(layout::kHeaderSectorSize);
    // Sectors per track widens from its byte to the stored 16 bits.
    out.writeU16(geometry.sectorsPerTrack).writeU16(geometry.heads).writeU16(geometry.cylinders);
    out.writeFill(layout::kHdrZero30Size, 0).writeFill(layout::kHdrZero32Size, 0);
    std::uint8_t packed[layout::kPartNumberBytes];
    PackPartNumber(partNumber, packed);
    out.write(packed, layout::kPartNumberBytes);
    // The full year is stored in 16 bits, and these six fields are what Read turns back into the
    // creation time.
    out.writeU16(static_cast<std::uint16_t>(c.year));
    out.writeU8(static_cast<std::uint8_t>(c.month)).writeU8(static_cast<std::uint8_t>(c.day));
    out.writeU8(static_cast<std::uint8_t>(c.hour)).writeU8(static_cast<std::uint8_t>(c.minute));
    out.writeU8(static_cast<std::uint8_t>(c.second));
}

// The nine bytes form one 72-bit little-endian number; character i (0 = first) holds the
// six bits starting at bit 6 * (11 - i).
void ImageHeader_t::PackPartNumber(const std::string& text, std::uint8_t* out9) {
    // All nine bytes are cleared first because the loop below only sets bits.
    for (std::size_t i = 0; i < layout::kPartNumberBytes; ++i) {
        out9[i] = 0;
    }
    for (std::size_t i = 0; i < layout::kPartNumberChars; ++i) {
        // Positions past the end of the text are filled with spaces.
        auto ch = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
        if (ch >= 'a' && ch <= 'z') {
            ch = static_cast<std::uint8_t>(ch - 'a' + 'A');
        }
        // The range check follows upper-casing, so lower-case letters are kept as their capitals
        // instead of becoming spaces.
        if (ch < layout::kPartNumberCharBase || ch > layout::kPartNumberCharMax) {
            ch = ' ';
        }
        // Character 0 takes bits 66 to 71, the top six bits of byte 8; '0' gives v = 0x10 and so
        // sets only bit 70, bit 6 of byte 8.
        const unsigned v = ch - layout::kPartNumberCharBase;
        const std::size_t base = 6 * (layout::kPartNumberChars - 1 - i);
        for (std::size_t b = 0; b < 6; ++b) {
            if ((v >> b) & 1u) {
                const std::size_t bit = base + b;
                out9[bit / 8] = static_cast<std::uint8_t>(out9[bit / 8] | (1u << (bit % 8)));
            }
        }
    }
}

std::string ImageHeader_t::UnpackPartNumber(const std::uint8_t* in9) {
    std::string text(layout::kPartNumberChars, ' ');
    for (std::size_t i = 0; i < layout::kPartNumberChars; ++i) {
        const std::size_t base = 6 * (layout::kPartNumberChars - 1 - i);
        unsigned v = 0;
        for (std::size_t b = 0; b < 6; ++b) {
            const std::size_t bit = base + b;
            // This reverses Pack, taking bit b of character i from bit 6 * (11 - i) + b.
            v |= ((in9[bit / 8] >> (bit % 8)) & 1u) << b;
        }
        // Every six-bit value maps back into 0x20..0x5F, so the stored bytes of any packed text
        // unpack to its normalised form.
        text[i] = static_cast<char>(v + layout::kPartNumberCharBase);
    }
    return text;
}

}  // namespace dsk
