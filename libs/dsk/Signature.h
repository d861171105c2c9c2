#pragma once
// The six-byte signature at byte 16 of sector 0: "DSKIMG" (an ordinary image) or "DSDIMG"
// (a demo image), stored plain or with every byte XORed with one nonzero key. The first
// plain character is always 'D', so the key of a scrambled signature is its first byte
// XOR 0x44.

#include <cstdint>

namespace dsk {

class Signature_t {
public:
    enum class Kind_t { Invalid, Plain, Scrambled };

    // Tests six bytes.
    explicit Signature_t(const std::uint8_t* bytes);

    Kind_t Kind() const { return kind; }
    // The scramble key: 0 for a plain or invalid signature.
    std::uint8_t Key() const { return key; }
    // The (descrambled) signature is "DSDIMG".
    bool IsDemo() const { return isDemo; }

    // Raises dsk::BadStream_t for an invalid signature.
    void RequireValid() const;

    // The six plain bytes of the signature for an ordinary or a demo image.
    static const std::uint8_t* PlainBytes(bool demo);

private:
    Kind_t kind = Kind_t::Invalid;
    std::uint8_t key = 0;
    bool isDemo = false;
};

}  // namespace dsk
