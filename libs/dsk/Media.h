#pragma once
// The medium under a disk image: a flat run of bytes with a current position, shared
// through glo::SmartPtr_t (RefCounter_t also forbids copying). One thread at a time; the
// reference count is not atomic.

#include <cstdint>
#include <string>

#include "glo/RefCounter.h"

namespace dsk {

class Media_t : public glo::RefCounter_t {
public:
    ~Media_t() override = default;

    // The current size of the medium in bytes.
    virtual std::uint32_t GetSize() = 0;
    // Writes count bytes at the current position and advances it. Never called on a
    // read-only medium.
    virtual void Write(const std::uint8_t* data, std::uint32_t count) = 0;
    // Reads up to count bytes at the current position, advances the position by the number
    // read and returns it; fewer than count only when the medium ends first.
    virtual std::uint32_t Read(std::uint8_t* data, std::uint32_t count) = 0;
    // Sets the current position, in bytes from the start.
    virtual void Seek(std::uint32_t position) = 0;
    virtual std::string GetName() = 0;
    virtual bool IsReadOnly() = 0;

protected:
    Media_t() = default;
};

}  // namespace dsk
