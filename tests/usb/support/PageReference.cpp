/*
 * Reference, bit-at-a-time versions of the page check values: a reflected CRC-16, an XOR syndrome
 * over set bits, its stored form with a parity bit, and per-16-byte-chunk parity. EncodeSmall and
 * EncodeLarge build a spare area from these. Each encoder zeroes the spare, writes the page
 * number, then computes its checks over the buffer as filled so far. The order of those writes
 * therefore decides what each check covers.
 */
#include "usb/support/PageReference.h"

#include <cstring>

namespace pageref {

std::uint16_t Crc(const std::uint8_t* data, std::size_t n, std::uint16_t crc) {
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            // This is the reflected form: shift right, and XOR with 0x8408 whenever the bit
            // shifted out was 1.
            crc = (crc & 1U) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408U)
                                  : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

std::uint32_t Syndrome(const std::uint8_t* data, std::size_t n, std::uint32_t base) {
    std::uint32_t s = 0;
    for (std::size_t i = 0; i < n; ++i) {
        for (unsigned j = 0; j < 8; ++j) {
            if (((data[i] >> j) & 1U) != 0) {
                // Each set bit contributes its own odd value. For base 0, bit 3 of byte 1 gives
                // 1*16 + 3*2 + 1 = 23.
                s ^= (base + static_cast<std::uint32_t>(i)) * 16U + j * 2U + 1U;
            }
        }
    }
    return s;
}

std::uint32_t Stored(std::uint32_t syndrome, unsigned width) {
    // Width 32 is handled apart because shifting 1U by 32 is undefined.
    const std::uint32_t s = width == 32 ? syndrome : syndrome & ((1U << width) - 1U);
    unsigned ones = 0;
    for (unsigned k = 0; k < width; ++k) {
        ones += (s >> k) & 1U;
    }
    // Bit 0 becomes the parity of the masked bits. For example, s = 0b110 at width 16 has two
    // ones, so the result stays 0b110; s = 0b100 becomes 0b101.
    return (s & ~1U) | (ones & 1U);
}

std::vector<std::uint8_t> ChunkParity(const std::uint8_t* data, std::size_t n) {
    // Chunks and output bytes are rounded up. For example, 33 bytes make 3 chunks, which fit in 1
    // byte.
    const std::size_t chunks = (n + 15) / 16;
    std::vector<std::uint8_t> out((chunks + 7) / 8, 0);
    for (std::size_t c = 0; c < chunks; ++c) {
        unsigned ones = 0;
        // The last chunk may be shorter than 16 bytes; the loop stops at n.
        for (std::size_t i = c * 16; i < n && i < c * 16 + 16; ++i) {
            for (unsigned j = 0; j < 8; ++j) {
                ones += (data[i] >> j) & 1U;
            }
        }
        out[c / 8] = static_cast<std::uint8_t>(out[c / 8] | ((ones & 1U) << (c % 8)));
    }
    return out;
}

namespace {
void PutNumber(std::uint8_t* spare, std::uint32_t page) {
    // The page number is stored little-endian in three bytes; the top byte is not kept.
    spare[0] = static_cast<std::uint8_t>(page);
    spare[1] = static_cast<std::uint8_t>(page >> 8);
    spare[2] = static_cast<std::uint8_t>(page >> 16);
}
}  // namespace

void EncodeSmall(std::uint8_t* raw, std::uint32_t dataSize, std::uint32_t spareSize,
                 std::uint32_t page) {
    std::uint8_t* spare = raw + dataSize;
    // The spare is zeroed first so the CRC and syndromes see zeros in the fields not yet written.
    std::memset(spare, 0, spareSize);
    PutNumber(spare, page);
    // The CRC covers the data plus all of the spare except its last four bytes, so the page number
    // is included. It is stored in the two bytes just before the last two.
    const std::uint16_t crc = Crc(raw, dataSize + spareSize - 4);
    spare[spareSize - 4] = static_cast<std::uint8_t>(crc);
    spare[spareSize - 3] = static_cast<std::uint8_t>(crc >> 8);
    // The syndrome covers the data and the spare up to and including the CRC, but not the last two
    // bytes that receive it. Data addresses start at 0xC00 and spare addresses at 0x600.
    const std::uint32_t word =
        Stored(Syndrome(raw, dataSize, 0xC00) ^ Syndrome(spare, spareSize - 2, 0x600), 16);
    spare[spareSize - 2] = static_cast<std::uint8_t>(word);
    spare[spareSize - 1] = static_cast<std::uint8_t>(word >> 8);
}

void EncodeLarge(std::uint8_t* raw, std::uint32_t dataSize, std::uint32_t spareSize,
                 std::uint32_t page) {
    std::uint8_t* spare = raw + dataSize;
    std::memset(spare, 0, spareSize);
    PutNumber(spare, page);
    // The large layout has no CRC. Byte 3 is set to 1 and the chunk parity bits go from byte 4 on,
    // so the spare must hold 4 + parity bytes + 4.
    spare[3] = 1;
    const std::vector<std::uint8_t> parity = ChunkParity(raw, dataSize);
    std::memcpy(spare + 4, parity.data(), parity.size());
    const std::uint32_t word =
        Stored(Syndrome(raw, dataSize, 0xC000000) ^ Syndrome(spare, spareSize - 4, 0x6000000), 32);
    for (unsigned i = 0; i < 4; ++i) {
        spare[spareSize - 4 + i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
}

}  // namespace pageref
