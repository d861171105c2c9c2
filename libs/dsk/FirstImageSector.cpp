/*
 * Turns the 512 bytes of sector 0 into a checked FirstImageSector_t and back. A scrambled image
 * has every byte XORed with one key byte, which its signature yields; Descramble undoes this in
 * place and Parse reads header, boot record, unused gap and partition table in layout order.
 * ToBytes lays out the same fields and scrambles with the stored key, so a sector read with key k
 * is written back scrambled with k. Open reads from a medium, FromBytes from memory; both go
 * through Descramble.
 */
#include "dsk/FirstImageSector.h"

#include <cstring>

#include "bin/imemstream.h"
#include "bin/omemstream.h"
#include "dsk/BadStream.h"
#include "dsk/Media.h"
#include "dsk/SectorLayout.h"
#include "dsk/Signature.h"

namespace dsk {

namespace {

// Reads a plain sector in layout order, then checks that header and boot record agree.
FirstImageSector_t Parse(const std::uint8_t* plain, std::uint8_t key) {
    FirstImageSector_t s;
    s.scrambleKey = key;
    bin::imemstream in(plain, layout::kSectorSize);
    s.header = ImageHeader_t::Read(in);
    s.bootRecord = BootRecord_t::Read(in);
    in.ignore(layout::kUnusedSize);
    // The partition table is read against the header's geometry, so the header must be read first.
    s.partitions = PartitionRecord_t::Read(in, s.header.geometry);
    // Header and boot record each record heads and sectors per track; a mismatch is a format
    // failure.
    if (std::uint16_t{s.header.geometry.sectorsPerTrack} != s.bootRecord.sectorsPerTrack ||
        s.header.geometry.heads != s.bootRecord.heads) {
        throw BadStream_t(GLO_HERE);
    }
    return s;
}

FirstImageSector_t Descramble(std::uint8_t* sector, const Signature_t& signature) {
    // Checked again here because FromBytes arrives without an earlier check.
    signature.RequireValid();
    // A plain signature yields key 0, which leaves the bytes as they are.
    const std::uint8_t key =
        signature.Kind() == Signature_t::Kind_t::Scrambled ? signature.Key() : 0;
    if (key != 0) {
        for (std::uint32_t i = 0; i < layout::kSectorSize; ++i) {
            sector[i] = static_cast<std::uint8_t>(sector[i] ^ key);
        }
    }
    return Parse(sector, key);
}

// Reads up to n bytes at `position`, leaving zeros where the medium ends first.
void ReadAt(Media_t& medium, std::uint32_t position, std::uint8_t* out, std::uint32_t n) {
    // Zeroing first means a medium shorter than n leaves zeros rather than uninitialised bytes;
    // Read's count is not needed.
    std::memset(out, 0, n);
    medium.Seek(position);
    medium.Read(out, n);
}

}  // namespace

FirstImageSector_t FirstImageSector_t::Open(Media_t& medium) {
    std::uint8_t sig[layout::kSignatureSize];
    // A medium without a valid signature raises here, before the whole sector is read.
    ReadAt(medium, layout::kHdrSignature, sig, layout::kSignatureSize);
    const Signature_t signature(sig);
    signature.RequireValid();

    std::uint8_t sector[layout::kSectorSize];
    ReadAt(medium, 0, sector, layout::kSectorSize);
    return Descramble(sector, signature);
}

FirstImageSector_t FirstImageSector_t::FromBytes(const std::uint8_t* sector512) {
    std::uint8_t sector[layout::kSectorSize];
    std::memcpy(sector, sector512, layout::kSectorSize);
    // The signature is taken from the bytes as stored, as in Open, and its kind decides the key.
    return Descramble(sector, Signature_t(sector + layout::kHdrSignature));
}

void FirstImageSector_t::ToBytes(std::uint8_t* sector512) const {
    // Zeroed first so any byte the writers skip is zero.
    std::memset(sector512, 0, layout::kSectorSize);
    bin::omemstream out(sector512);
    header.Write(out);
    bootRecord.Write(out);
    out.writeFill(layout::kUnusedSize, 0);
    partitions.Write(out);
    // The fields must fill exactly one sector; a layout change that alters any size trips this.
    GLO_ASSERT(out.tellp() == static_cast<std::int64_t>(layout::kSectorSize));
    // The whole sector is scrambled, signature included, matching what Descramble undoes on read.
    if (scrambleKey != 0) {
        for (std::uint32_t i = 0; i < layout::kSectorSize; ++i) {
            sector512[i] = static_cast<std::uint8_t>(sector512[i] ^ scrambleKey);
        }
    }
}

void FirstImageSector_t::Write(Media_t& medium) const {
    std::uint8_t sector[layout::kSectorSize];
    ToBytes(sector);
    medium.Seek(0);
    medium.Write(sector, layout::kSectorSize);
}

}  // namespace dsk
