/*
 * Checks how Signature_t sorts six header bytes into plain, scrambled or invalid, and what key and
 * demo flag it reports for each. Scrambled means every byte of a plain form XORed with one nonzero
 * key. RequireValid must accept the plain forms and throw BadStream_t for invalid ones, and the
 * exception must name the signature unit as its source.
 */
#include "dsk/Signature.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dsk/BadStream.h"

namespace {

using Kind = dsk::Signature_t::Kind_t;

// Passes the literal's bytes unchanged, so each caller supplies at least six characters.
dsk::Signature_t SignatureOf(const char* six) {
    return dsk::Signature_t(reinterpret_cast<const std::uint8_t*>(six));
}

TEST(SignatureTest, PlainAndInvalidForms) {
    const struct {
        const char* bytes;
        Kind kind;
        bool demo;
    } cases[] = {
        {"DSKIMG", Kind::Plain, false},
        {"DSDIMG", Kind::Plain, true},
        {"DSKIMg", Kind::Invalid, false},
        {"\xFF\xFF\xFF\xFF\xFF\xFF", Kind::Invalid, false},  // descrambles to "DDDDDD"
        {"\0\0\0\0\0\0", Kind::Invalid, false},
        {"XSKIMG", Kind::Invalid, false},
    };
    for (const auto& c : cases) {
        const auto s = SignatureOf(c.bytes);
        EXPECT_EQ(s.Kind(), c.kind) << c.bytes;
        // The key stays 0 for plain and invalid forms alike, so only the scrambled kind reports a
        // nonzero key.
        EXPECT_EQ(s.Key(), 0) << c.bytes;
        if (c.kind == Kind::Plain) {
            EXPECT_EQ(s.IsDemo(), c.demo);
            EXPECT_NO_THROW(s.RequireValid());
        } else {
            // Every case that is not plain in this table is Invalid, so each must be rejected.
            EXPECT_THROW(s.RequireValid(), dsk::BadStream_t);
        }
    }
}

TEST(SignatureTest, EveryNonzeroKeyGivesScrambledValidSignature) {
    for (const char* plain : {"DSKIMG", "DSDIMG"}) {
        // Key 0 would leave the plain form unchanged, so the loop starts at 1 and covers every
        // other byte value.
        for (unsigned key = 1; key < 256; ++key) {
            std::uint8_t b[6];
            for (int i = 0; i < 6; ++i) {
                b[i] = static_cast<std::uint8_t>(plain[i] ^ key);
            }
            const dsk::Signature_t s(b);
            ASSERT_EQ(s.Kind(), Kind::Scrambled) << plain << " key " << key;
            EXPECT_EQ(s.Key(), key);
            // The demo spelling differs only in its third character, and the flag must still be
            // found once the key is removed.
            EXPECT_EQ(s.IsDemo(), plain[2] == 'D');
        }
    }
}

TEST(SignatureTest, RejectionComesFromSignatureUnit) {
    try {
        SignatureOf("NOTIMG").RequireValid();
        FAIL();
    } catch (const dsk::BadStream_t& e) {
        EXPECT_NE(std::strstr(e.SourceFile(), "dsk/Signature.cpp"), nullptr);
        // The rejection carries an empty message and sub id, so only the source file identifies
        // where it came from.
        EXPECT_STREQ(e.what(), "");
        EXPECT_EQ(e.SubId(), "");
    }
}

}  // namespace
