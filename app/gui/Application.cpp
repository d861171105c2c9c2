/*
 * Starts the program. Main builds the Qt application with only the program name, installs Qt's
 * translations and the error displays, and calls Run. Run makes the USB driver from the
 * environment; if that fails, it ends with 1 after building a fatal-error report. It then hands
 * the driver to the main dialog and the first data-file argument to RunDialog. RunDialog asks for
 * a file when none was given, shows the dialog modally and turns every exception that escapes into
 * a fatal-error report. `mainWindow_` is set only while the dialog is in use, so a failure can
 * close it.
 */
#include "app/gui/Application.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <ios>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "app/gui/DataFileChooser.h"
#include "app/gui/ErrDlg.h"
#include "app/gui/Guard.h"
#include "app/gui/MainDialog.h"
#include "err/FatalDialog.h"
#include "glo/Exception.h"
#include "glo/Here.h"
#include "usb/backends/Backends.h"
#include "win/StructuredException.h"

namespace app {

// Empty arguments are skipped. For example, {"-v", "a.dat", "b.dat"} gives "a.dat".
std::string Application_t::DataFileArgument(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        if (!arg.empty() && arg.front() != '-') {
            return arg;
        }
    }
    return std::string();
}

int Application_t::Run(const std::vector<std::string>& args) {
    std::shared_ptr<usb::Driver_t> driver;
    try {
        // Only glo::Exception_t is caught here. Anything else thrown while making the driver
        // leaves Run.
        driver = usb::MakeDriver(usb::OptionsFromEnvironment());
    } catch (const glo::Exception_t& e) {
        // The report is only constructed; Run then returns 1 without creating the main dialog.
        const err::FatalDialog_t report(e);
        return 1;
    }
    MainDialog_t dialog(std::move(driver));
    return RunDialog(dialog, DataFileArgument(args));
}

int Application_t::RunDialog(MainDialog_t& dialog, const std::string& dataFile) {
    bool failed = true;
    try {
        // Installed inside the try, so a failure while installing it reaches the handlers below as
        // well.
        win::InstallStructuredExceptionTranslator();
        std::string path = dataFile;
        if (path.empty()) {
            // Started from the desktop menu: nothing to write yet, so ask for it first.
            const auto chosen = gui::ChooseDataFile();
            // Cancelling the chooser leaves `path` empty, so the dialog is skipped and the result
            // is 0.
            path = chosen.value_or(std::string());
        }
        if (!path.empty()) {
            // Set before SetDataFile, so a failure while loading the file or while the dialog runs
            // also closes the dialog.
            mainWindow_ = &dialog;
            dialog.SetDataFile(path);
            gui::ExecModal(dialog);
        }
        failed = false;
    } catch (const win::StructuredException_t& e) {
        err::FatalDialog_t report(GLO_HERE, e);
    } catch (const glo::Exception_t& e) {
        // The cast selects the std::exception overload of the report.
        err::FatalDialog_t report(GLO_HERE, static_cast<const std::exception&>(e));
    } catch (const std::length_error& e) {
        // The specific standard exceptions come before logic_error, runtime_error and exception,
        // since a base-class handler placed earlier would take its derived types.
        err::FatalDialog_t report(GLO_HERE, e);
    } catch (const std::domain_error& e) {
        err::FatalDialog_t report(GLO_HERE, e);
    } catch (const std::out_of_range& e) {
        err::FatalDialog_t report(GLO_HERE, e);
    } catch (const std::invalid_argument& e) {
        err::FatalDialog_t report(GLO_HERE, e);
    } catch (const std::ios_base::failure& e) {
        err::FatalDialog_t report(GLO_HERE, e);
    } catch (const std::range_error& e) {
        err::FatalDialog_t report(GLO_HERE, e);
    } catch (const std::overflow_error& e) {
        err::FatalDialog_t report(GLO_HERE, e);
    } catch (const std::underflow_error& e) {
        err::FatalDialog_t report(GLO_HERE, e);
    } catch (const std::bad_alloc& e) {
        err::FatalDialog_t report(GLO_HERE, e);
    } catch (const std::bad_cast& e) {
        err::FatalDialog_t report(GLO_HERE, e);
    } catch (const std::bad_exception& e) {
        err::FatalDialog_t report(GLO_HERE, e);
    } catch (const std::bad_typeid& e) {
        err::FatalDialog_t report(GLO_HERE, e);
    } catch (const std::logic_error& e) {
        err::FatalDialog_t report(GLO_HERE, e);
    } catch (const std::runtime_error& e) {
        err::FatalDialog_t report(GLO_HERE, e);
    } catch (const std::exception& e) {
        err::FatalDialog_t report(GLO_HERE, e);
    } catch (...) {
        // A thrown value of unknown type is reported as a fresh glo::Exception_t carrying only
        // this location.
        err::FatalDialog_t report(glo::Exception_t(GLO_HERE));
    }
    if (failed && mainWindow_ != nullptr) {
        // A dialog still on screen goes away.
        mainWindow_->close();
    }
    // Cleared on every path, so the pointer never outlives the caller's dialog.
    mainWindow_ = nullptr;
    return failed ? 1 : 0;
}

int Main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    // Qt sees the program name only: its own options would otherwise be taken out of the
    // argument list and could change which argument is the data file.
    int qtArgc = 1;
    // QApplication keeps a reference to its argc and argv, so both are locals of Main that outlive
    // `qt`. The array ends with a null entry, as argv does.
    char* qtArgv[] = {argv[0], nullptr};
    QApplication qt(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("Cardwright"));
    QApplication::setDesktopFileName(QStringLiteral("cardwright"));

    // Qt's own texts (standard buttons and the like) in the user's language.
    QTranslator qtTexts;
    // Looks up the catalogue for the user's locale, such as "qtbase_de", in Qt's translations
    // directory. When none is found, no translator is installed and Qt's texts stay untranslated.
    if (qtTexts.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(&qtTexts);
    }
    // Installed after the QApplication exists and before anything that can fail is run.
    gui::InstallErrorDisplays();

    Application_t application;
    return application.Run(args);
}

}  // namespace app
