#pragma once
// The program: takes the data file from the command line (or, without one, from the file
// chooser), shows the programmer-selection dialog modally and ends when it closes. A failure that
// escapes the dialog goes to the fatal-error dialog, and a dialog still on screen is closed.

#include <string>
#include <vector>

namespace app {

class MainDialog_t;

class Application_t {
public:
    // The data file among the arguments after the program name: the first one that does
    // not begin with '-'; later ones are ignored. A leading '/' starts an absolute path
    // here, so such an argument is a data file too. Empty when there is none.
    static std::string DataFileArgument(const std::vector<std::string>& args);

    // Runs the program on an existing QApplication. Returns 0, or 1 after a failure went
    // to the fatal-error dialog.
    int Run(const std::vector<std::string>& args);

    // Runs the selection dialog inside the catch clauses (used by Run; tests hand in a
    // dialog of their own). With an empty `dataFile` the file chooser comes first; its
    // Cancel ends the program as the dialog's Cancel does, with 0.
    int RunDialog(MainDialog_t& dialog, const std::string& dataFile);

private:
    MainDialog_t* mainWindow_ = nullptr;
};

// The whole program: Qt's application object (it sees only the program name, so none of
// the arguments can change Qt's behaviour), the translator and Application_t::Run.
int Main(int argc, char** argv);

}  // namespace app
