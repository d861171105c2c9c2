#include "app/gui/DataFileChooser.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QtGlobal>

#include "app/gui/AppFacts.h"
#include "bin/ConfigFile.h"
#include "glo/Exception.h"

namespace gui {

namespace {

const QString kLastFolderKey = QStringLiteral("DataFile/LastFolder");

// $XDG_CONFIG_HOME/cardwright/cardwright.conf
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
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    const std::string path = QFile::encodeName(chooser.selectedFiles().front()).toStdString();
    RememberDataFileFolder(path);
    return path;
}

}  // namespace gui
