/*
 * Wraps an OpenSSL EVP digest context set up for SHA-256 behind a private implementation, so
 * callers never see OpenSSL types. Every OpenSSL step is checked with an assertion.
 */
#include "app/Sha256.h"

#include <openssl/evp.h>

#include <cstdio>

#include "glo/Exception.h"

namespace app {

struct Sha256_t::Impl {
    // The unique_ptr frees the context with EVP_MD_CTX_free when the object is destroyed.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free};
};

Sha256_t::Sha256_t() : impl_(std::make_unique<Impl>()) {
    // A null context stops the && early, so the digest is never initialised on a null pointer.
    GLO_ASSERT(impl_->context &&
               EVP_DigestInit_ex(impl_->context.get(), EVP_sha256(), nullptr) == 1);
}

Sha256_t::~Sha256_t() = default;

void Sha256_t::Update(const void* data, std::size_t size) {
    GLO_ASSERT(EVP_DigestUpdate(impl_->context.get(), data, size) == 1);
}

std::string Sha256_t::Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finalising ends the digest. The loop then writes two lower-case hex digits per byte: 64
    // characters for SHA-256's 32 bytes.
    GLO_ASSERT(EVP_DigestFinal_ex(impl_->context.get(), digest, &length) == 1);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        // Three bytes: two hex digits and the terminating null.
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

}  // namespace app
