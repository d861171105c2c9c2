/*
 * Builds the main dialog and lays it out in dialog units, then fills the programmer list on the
 * first exec rather than in the constructor. programmers_ and listTexts_ are filled from the same
 * free programmers, and accept uses one row number to index both when it starts a UsbXferDialog_t.
 * The data file comes from SetDataFile or a drop, and ShowDataFile turns it into the elided line.
 * The OK and About handlers run inside Guarded, so an exception from a run or the about box is
 * kept and raised again where this dialog was started.
 */
#include "app/gui/MainDialog.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/gui/AboutDialog.h"
#include "app/gui/AppFacts.h"
#include "app/gui/DataFileChooser.h"
#include "app/gui/DialogUnits.h"
#include "app/gui/ElidedLabel.h"
#include "app/gui/Guard.h"
#include "app/gui/QtMessageBoxes.h"
#include "glo/Here.h"
#include "usb/device/ProgrammerList.h"
#include "win/StringTable.h"
#include "win/Text.h"

namespace app {

MainDialog_t::MainDialog_t(std::shared_ptr<usb::Driver_t> driver, QWidget* parent,
                           RunStarter_t starter)
    : QDialog(parent), driver_(std::move(driver)), starter_(std::move(starter)) {
    gui::SetControlId(*this, kTemplateMain);
    setWindowTitle(QStringLiteral("Cardwright"));
    setWindowIcon(gui::AppIcon());

    title_ = new QLabel(QStringLiteral("Please follow the steps below:"), this);
    gui::SetControlId(*title_, kIdStepsTitle);
    steps_ = new QLabel(QStringLiteral("1. Choose a USB Data Card Programmer from the list below.\n"
                                       "2. Insert a data card into that programmer.\n"
                                       "3. Press OK to make an updater card."),
                        this);
    gui::SetControlId(*steps_, kIdSteps);
    for (auto* label : {title_, steps_}) {
        label->setTextFormat(Qt::PlainText);
    }
    fileLine_ = new gui::ElidedLabel_t(this);
    gui::SetControlId(*fileLine_, kIdDataFile);
    setAcceptDrops(true);
    list_ = new QListWidget(this);
    gui::SetControlId(*list_, kIdProgrammerList);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Room for four entries; the list grows with the window.
    list_->setMinimumHeight(std::max(
        gui::DluY(*this, 30), 4 * list_->fontMetrics().height() + 2 * list_->frameWidth() + 4));
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { accept(); });

    ok_ = new QPushButton(QStringLiteral("OK"), this);
    gui::SetControlId(*ok_, 1);
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    gui::SetControlId(*cancel_, 2);
    for (auto* button : {ok_, cancel_}) {
        button->setMinimumSize(gui::DluX(*this, 50), gui::DluY(*this, 14));
    }
    connect(ok_, &QPushButton::clicked, this, &MainDialog_t::accept);
    connect(cancel_, &QPushButton::clicked, this, &MainDialog_t::reject);

    // The about entry: in the Help menu, where a desktop program keeps it.
    auto* menuBar = new QMenuBar(this);
    auto* help = menuBar->addMenu(QStringLiteral("&Help"));
    auto* about = help->addAction(gui::Q(win::LoadText(win::kTextAboutMenu, GLO_HERE)));
    gui::SetControlId(*about, kCommandAbout);
    about->setMenuRole(QAction::AboutRole);
    // The slot wraps ShowAbout in Guarded because an exception must not leave a Qt event handler.
    connect(about, &QAction::triggered, this, [this] { gui::Guarded([this] { ShowAbout(); }); });

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menuBar);
    const int margin = gui::DluX(*this, 7);
    layout->setContentsMargins(margin, gui::DluY(*this, 5), margin, gui::DluY(*this, 7));
    layout->setSpacing(gui::DluY(*this, 3));
    layout->addWidget(title_);
    layout->addWidget(steps_);
    layout->addWidget(fileLine_);
    layout->addSpacing(gui::DluY(*this, 3));
    layout->addWidget(list_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(gui::DluX(*this, 5));
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    layout->addSpacing(gui::DluY(*this, 3));
    layout->addLayout(buttons);
    setMinimumWidth(gui::DluX(*this, 225));
    // The width comes from the preferred size, but the height comes from the minimum. The window
    // therefore opens no taller than it needs, and the list takes any extra height later.
    resize(sizeHint().width(), minimumSizeHint().height());
}

void MainDialog_t::SetDataFile(const std::string& path) {
    dataFile_ = path;
    ShowDataFile();
}

void MainDialog_t::ShowDataFile() {
    if (dataFile_.empty()) {
        fileLine_->SetFullText(QString());
        fileLine_->setToolTip(QString());
        return;
    }
    const QFileInfo file(QFile::decodeName(dataFile_.c_str()));
    QString line = QStringLiteral("Update file: ") + file.fileName();
    // The size is added only for an existing regular file; a missing file still shows its name
    // without a size.
    if (file.isFile()) {
        line += QStringLiteral(" (") + QLocale().formattedDataSize(file.size()) + QLatin1Char(')');
    }
    fileLine_->SetFullText(line);
    fileLine_->setToolTip(file.absoluteFilePath());
}

std::string MainDialog_t::DroppedFile(const QMimeData& data) {
    if (!data.hasUrls()) {
        return std::string();
    }
    for (const auto& url : data.urls()) {
        const QString path = url.toLocalFile();
        // Non-local URLs give an empty path and are skipped. Only isDir is checked, so a path that
        // does not exist still passes.
        if (!path.isEmpty() && !QFileInfo(path).isDir()) {
            return QFile::encodeName(path).toStdString();
        }
    }
    return std::string();
}

void MainDialog_t::dragEnterEvent(QDragEnterEvent* event) {
    // Leaving the event unaccepted refuses the drag, so folders and non-file data show no drop
    // target.
    if (!DroppedFile(*event->mimeData()).empty()) {
        event->acceptProposedAction();
    }
}

void MainDialog_t::dropEvent(QDropEvent* event) {
    const std::string path = DroppedFile(*event->mimeData());
    if (path.empty()) {
        return;
    }
    event->acceptProposedAction();
    SetDataFile(path);
    gui::RememberDataFileFolder(path);
}

int MainDialog_t::exec() {
    // started_ limits listing to the first exec, so a dialog run again keeps its list. Because
    // listing happens before the loop starts, a listing failure leaves exec to the caller.
    if (!started_) {
        started_ = true;
        OnInitDialog();
    }
    return QDialog::exec();
}

void MainDialog_t::OnInitDialog() {
    list_->clear();
    programmers_.clear();
    listTexts_.clear();
    // Only programmers this process can open are offered; their descriptions come with the
    // list, so nothing is opened here.
    std::vector<usb::ProgrammerInfo_t> free;
    // Programmers in any state but Free go into neither the list nor programmers_.
    for (auto& info : usb::DescribeProgrammers(*driver_)) {
        if (info.State == usb::ProgrammerInfo_t::State_t::Free) {
            programmers_.push_back(info.DeviceName);
            free.push_back(std::move(info));
        }
    }
    // With none free, OK is disabled and Cancel becomes the default, so Enter closes the dialog.
    if (programmers_.empty()) {
        title_->setText(QString());
        steps_->setText(QStringLiteral("No USB Data Card Programmers are available."));
        ok_->setEnabled(false);
        cancel_->setDefault(true);
        return;
    }
    listTexts_ = usb::ListTextsOf(free);
    for (const auto& text : listTexts_) {
        list_->addItem(gui::Q(text));
    }
    if (list_->count() > 0) {
        list_->setCurrentRow(0);
    }
}

void MainDialog_t::accept() {
    gui::Guarded([this] {
        const auto selected = list_->selectedItems();
        // With no selection, row is -1, which fails the range check and shows the message instead
        // of indexing.
        const int row = selected.isEmpty() ? -1 : list_->row(selected.front());
        if (row < 0 || static_cast<std::size_t>(row) >= programmers_.size()) {
            gui::QtMessageBoxes_t::Show(
                this, "Please select a USB data card programmer from the list.", tui::kMbOk);
            return;
        }
        const auto index = static_cast<std::size_t>(row);
        // ExecModal raises any exception kept while the run dialog was open. Guarded here keeps it
        // again and closes this dialog as well.
        UsbXferDialog_t run(driver_, programmers_[index], listTexts_[index], dataFile_, starter_,
                            this);
        if (gui::ExecModal(run) == QDialog::Accepted) {
            QDialog::accept();
        }
    });
}

void MainDialog_t::ShowAbout() {
    AboutDialog_t about(this);
    // The about box's result is ignored; only an exception kept while it was open matters.
    gui::ExecModal(about);
}

}  // namespace app
