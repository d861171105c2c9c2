/*
 * Builds the exception for changed card blocks that could not be written back: the constructor
 * formats the count, the first lost logical address and the reason into the base message and keeps
 * the count and address for callers.
 */
#include "app/UsbMediaLost.h"

#include <cstdio>

namespace app {

namespace {

std::string Message(std::uint32_t count, std::uint32_t firstAddress, const std::string& reason) {
    char head[128];
    std::snprintf(head, sizeof head,
                  "%u changed card block(s) could not be written back (the first at byte "
                  "0x%08X)",
                  static_cast<unsigned>(count), static_cast<unsigned>(firstAddress));
    // An empty reason ends the sentence with a period; otherwise the reason follows a colon.
    return reason.empty() ? std::string(head) + "." : std::string(head) + ": " + reason;
}

}  // namespace

UsbMediaLost_t::UsbMediaLost_t(const char* file, int line, std::uint32_t count,
                               std::uint32_t firstAddress, const std::string& reason)
    : glo::Exception_t(file, line, Message(count, firstAddress, reason)),
      count_(count),
      firstAddress_(firstAddress) {}

}  // namespace app
