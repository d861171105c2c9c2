#pragma once
// The name of the program's folder inside the user's temporary folder.

namespace win {

inline constexpr const char* kProductFolderName = "Cardwright";

}  // namespace win
