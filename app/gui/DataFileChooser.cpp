#include "app/gui/DataFileChooser.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <QTreeView>
#include <QtGlobal>

#include "app/gui/AppFacts.h"
#include "bin/ConfigFile.h"
#include "glo/Exception.h"

namespace gui {

namespace {

const QString kLastFolderKey = QStringLiteral("DataFile/LastFolder");

// $XDG_CONFIG_HOME/cardwright/cardwright.ini (~/.config without the variable)
QSettings Settings() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("cardwright"),
                     QStringLiteral("cardwright"));
}

// Where Settings() keeps the file: the same folder QSettings takes for the user scope.
std::string SettingsPath() {
    return QFile::encodeName(
               QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/cardwright/cardwright.conf"))
        .toStdString();
}

// True when the settings file is missing or a regular file of at most 1 MiB. Anything else
// is left alone, as if there were no setting: reading a FIFO would wait for ever and a link
// to an endless device would fill the memory. The reason, naming the file, goes to the
// program's warnings on standard error.
bool SettingsUsable() {
    std::string text;
    try {
        bin::ReadConfigFile(SettingsPath(), text);
        return true;
    } catch (const glo::Exception_t& e) {
        qWarning("%s", e.what());
        return false;
    }
}

// Qt's own chooser (used where the desktop offers none) opens small and cuts long names
// short: it opens as large as its list needs for a folder of update files, and its columns
// fit what they show each time a folder has been listed.
constexpr QSize kChooserSize(760, 420);

void FitColumns(QFileDialog& chooser) {
    QSize size = kChooserSize;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        size = size.boundedTo(screen->availableGeometry().size());
    }
    chooser.resize(size.expandedTo(chooser.minimumSizeHint()));
    // The list exists once the chooser shows (a desktop's own chooser has none).
    QTimer::singleShot(0, &chooser, [&chooser] {
        auto* view = chooser.findChild<QTreeView*>(QStringLiteral("treeView"));
        auto* model = chooser.findChild<QFileSystemModel*>();
        if (view == nullptr || model == nullptr) {
            return;
        }
        const auto fit = [view] { view->header()->resizeSections(QHeaderView::ResizeToContents); };
        QObject::connect(model, &QFileSystemModel::directoryLoaded, view, fit);
        fit();
    });
}

}  // namespace

QString LastDataFileFolder() {
    if (!SettingsUsable()) {
        return QDir::homePath();
    }
    const QString folder = Settings().value(kLastFolderKey).toString();
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        return folder;
    }
    return QDir::homePath();
}

void RememberDataFileFolder(const std::string& path) {
    const QFileInfo file(QFile::decodeName(path.c_str()));
    if (path.empty() || !file.isFile() || !SettingsUsable()) {
        return;
    }
    auto settings = Settings();
    settings.setValue(kLastFolderKey, file.absolutePath());
    settings.sync();
}

std::optional<std::string> ChooseDataFile(QWidget* parent) {
    QFileDialog chooser(parent, QString::fromLatin1(kChooserTitle), LastDataFileFolder());
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setFileMode(QFileDialog::ExistingFile);
    // Names on Linux are case-sensitive, so both spellings of the extension are listed.
    chooser.setNameFilters(
        {QStringLiteral("Update data files (*.vup *.VUP)"), QStringLiteral("All files (*)")});
    chooser.setWindowIcon(AppIcon());
    FitColumns(chooser);
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    const std::string path = QFile::encodeName(chooser.selectedFiles().front()).toStdString();
    RememberDataFileFolder(path);
    return path;
}

}  // namespace gui
