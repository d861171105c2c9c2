#include "app/gui/DataFileChooser.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include "app/gui/AppFacts.h"

namespace gui {

namespace {

const QString kLastFolderKey = QStringLiteral("DataFile/LastFolder");

// $XDG_CONFIG_HOME/cardwright/cardwright.ini (~/.config without the variable)
QSettings Settings() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("cardwright"),
                     QStringLiteral("cardwright"));
}

}  // namespace

QString LastDataFileFolder() {
    const QString folder = Settings().value(kLastFolderKey).toString();
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        return folder;
    }
    return QDir::homePath();
}

void RememberDataFileFolder(const std::string& path) {
    const QFileInfo file(QFile::decodeName(path.c_str()));
    if (path.empty() || !file.isFile()) {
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
