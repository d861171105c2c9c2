#pragma once
// The card-programmer family of exceptions. Messages are the texts the operator sees.

#include <cstdint>
#include <string>

#include "glo/Exception.h"

namespace usb {

// Base of every failure of the data card and its programmer.
class Exception_t : public glo::CommunicationsError_t {
public:
    Exception_t(const char* file, int line, std::string message);
};

// The card does not hold what was written to it: "Data card is corrupted".
class CardCorrupted_t : public Exception_t {
public:
    CardCorrupted_t(const char* file, int line);

protected:
    // For derived classes with their own message.
    CardCorrupted_t(const char* file, int line, std::string message);
};

// The programmer reports no card: "Data card is missing".
class DataCardMissing_t : public Exception_t {
public:
    DataCardMissing_t(const char* file, int line);
};

// The card's chips are not in the geometry table:
// "Unknown data card (Mfr=0x98 Dev=0x77)".
class DataCardUnknown_t : public Exception_t {
public:
    // id: the four card-id bytes, maker in the low byte, then device, chip count, presence.
    DataCardUnknown_t(const char* file, int line, std::uint32_t id);
    std::uint32_t CardId() const noexcept { return cardId; }

private:
    std::uint32_t cardId;
};

}  // namespace usb
