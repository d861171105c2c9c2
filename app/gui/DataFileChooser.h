#pragma once
// Choosing the update data file when the program was started without one: the desktop's
// file dialog, filtered on update files, opening in the folder used last time. That folder
// is the program's only setting (in the user's configuration folder, cardwright/).

#include <QString>

#include <optional>
#include <string>

class QWidget;

namespace gui {

inline constexpr const char* kChooserTitle = "Choose an Update Data File";

// Asks for an existing file; empty when the operator cancels.
std::optional<std::string> ChooseDataFile(QWidget* parent = nullptr);

// The folder the chooser opens in: the one last remembered while it still exists, else
// the home folder. A settings file that is not a regular file of at most 1 MiB is never
// read or written (a warning names it).
QString LastDataFileFolder();

// Remembers the folder that holds `path` for the next start.
void RememberDataFileFolder(const std::string& path);

}  // namespace gui
