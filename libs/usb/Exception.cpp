/*
 * Constructors for the programmer exceptions, each forwarding the source location and its
 * operator-facing message to the communications-error base.
 */
#include "usb/Exception.h"

#include <cstdio>
#include <utility>

namespace usb {

Exception_t::Exception_t(const char* file, int line, std::string message_)
    : glo::CommunicationsError_t(file, line, std::move(message_)) {}

CardCorrupted_t::CardCorrupted_t(const char* file, int line)
    : Exception_t(file, line, "Data card is corrupted") {}

CardCorrupted_t::CardCorrupted_t(const char* file, int line, std::string message_)
    : Exception_t(file, line, std::move(message_)) {}

DataCardMissing_t::DataCardMissing_t(const char* file, int line)
    : Exception_t(file, line, "Data card is missing") {}

namespace {

// The maker is the id's low byte and the device the next one, so id 0x7798 gives "Mfr=0x98
// Dev=0x77". The buffer easily holds the longest possible text.
std::string UnknownCardText(std::uint32_t id) {
    char text[64];
    std::snprintf(text, sizeof text, "Unknown data card (Mfr=0x%X Dev=0x%X)", id & 0xFFu,
                  (id >> 8) & 0xFFu);
    return text;
}

}  // namespace

// The whole id is kept, chip count and presence bytes included, though the message shows only two
// of its bytes.
DataCardUnknown_t::DataCardUnknown_t(const char* file, int line, std::uint32_t id)
    : Exception_t(file, line, UnknownCardText(id)), cardId(id) {}

}  // namespace usb
