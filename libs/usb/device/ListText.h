#pragma once
// The texts under which programmers are listed for the operator.

#include <string>
#include <vector>

namespace usb {

// The part of a programmer description before " Software Version" (all of it when absent).
std::string ListTextOf(const std::string& description);

// The list texts of several descriptions, in order, with equal texts told apart: the first of
// a group gets " #1", the later ones " #2", " #3", ... in list order.
std::vector<std::string> MakeListTexts(const std::vector<std::string>& descriptions);

}  // namespace usb
