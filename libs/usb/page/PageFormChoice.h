#pragma once
// Each page kernel's source takes its forms anew for page_forms::LimitTo and names them
// for page_forms::Chosen; only those sources include this header.

#include <cstdint>
#include <string>

namespace usb {

namespace ecc {
void ChooseForms(std::uint32_t features);
std::string ChosenForms();
}  // namespace ecc

namespace crc16 {
void ChooseForms(std::uint32_t features);
std::string ChosenForms();
}  // namespace crc16

namespace small_page {
void ChooseForms(std::uint32_t features);
std::string ChosenForms();
}  // namespace small_page

namespace large_page {
void ChooseForms(std::uint32_t features);
std::string ChosenForms();
}  // namespace large_page

}  // namespace usb
