#pragma once
// SHA-256 over bytes handed in piece by piece, for the job record's image digest.

#include <cstddef>
#include <memory>
#include <string>

namespace app {

class Sha256_t {
public:
    Sha256_t();
    ~Sha256_t();
    Sha256_t(const Sha256_t&) = delete;
    Sha256_t& operator=(const Sha256_t&) = delete;

    // The next bytes of the message.
    void Update(const void* data, std::size_t size);
    // The digest of everything handed in, as lower-case hex. Ends the message: call once.
    std::string Hex();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace app
