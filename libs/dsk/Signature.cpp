#include "dsk/Signature.h"

#include <cstring>

#include "dsk/BadStream.h"
#include "dsk/SectorLayout.h"

namespace dsk {

namespace {

const std::uint8_t kImage[layout::kSignatureSize] = {'D', 'S', 'K', 'I', 'M', 'G'};
const std::uint8_t kDemo[layout::kSignatureSize] = {'D', 'S', 'D', 'I', 'M', 'G'};

// 0 no match, 1 "DSKIMG", 2 "DSDIMG".
int Match(const std::uint8_t* b) {
    if (std::memcmp(b, kImage, layout::kSignatureSize) == 0) {
        return 1;
    }
    if (std::memcmp(b, kDemo, layout::kSignatureSize) == 0) {
        return 2;
    }
    return 0;
}

}  // namespace

Signature_t::Signature_t(const std::uint8_t* bytes) {
    if (const int m = Match(bytes); m != 0) {
        kind = Kind_t::Plain;
        isDemo = (m == 2);
        return;
    }
    const auto k = static_cast<std::uint8_t>(bytes[0] ^ layout::kSignatureFirstChar);
    std::uint8_t plain[layout::kSignatureSize];
    for (std::size_t i = 0; i < layout::kSignatureSize; ++i) {
        plain[i] = static_cast<std::uint8_t>(bytes[i] ^ k);
    }
    if (const int m = Match(plain); m != 0) {
        kind = Kind_t::Scrambled;
        key = k;
        isDemo = (m == 2);
    }
}

void Signature_t::RequireValid() const {
    if (kind == Kind_t::Invalid) {
        throw BadStream_t(GLO_HERE);
    }
}

const std::uint8_t* Signature_t::PlainBytes(bool demo) {
    return demo ? kDemo : kImage;
}

}  // namespace dsk
