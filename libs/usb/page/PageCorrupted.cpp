/*
 * Formats the page number in hexadecimal into the exception text and keeps the number for Page().
 */
#include "usb/page/PageCorrupted.h"

#include <cstdio>
#include <string>

namespace usb {
namespace {

std::string PageText(std::uint32_t page) {
    char text[64];
    std::snprintf(text, sizeof text, "Data card is corrupted at page 0x%X", page);
    return text;
}

}  // namespace

PageCorrupted_t::PageCorrupted_t(const char* file, int line, std::uint32_t page)
    : CardCorrupted_t(file, line, PageText(page)), page_(page) {}

}  // namespace usb
