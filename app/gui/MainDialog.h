#pragma once
// The program's main window: the attached programmers in a list, what to do, and OK to
// make a card in the chosen one. A successful run ends it; a failed or aborted run
// returns to it with the same list. Under the steps it names the update data file it will
// write; a file dropped onto it takes that file's place.

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "app/gui/UsbXferDialog.h"

class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QMimeData;
class QListWidget;
class QPushButton;

namespace gui {
class ElidedLabel_t;
}

namespace app {

inline constexpr int kTemplateMain = 102;
inline constexpr int kIdStepsTitle = 1013;
inline constexpr int kIdSteps = 1012;
inline constexpr int kIdProgrammerList = 1007;
inline constexpr int kIdDataFile = 1014;  // the update file's name and size
inline constexpr int kCommandAbout = 16;  // the about entry's command number

class MainDialog_t : public QDialog {
    Q_OBJECT
public:
    // Programmers are found and runs made through driver.
    explicit MainDialog_t(std::shared_ptr<usb::Driver_t> driver, QWidget* parent = nullptr,
                          RunStarter_t starter = DefaultRunStarter());

    void SetDataFile(const std::string& path);
    const std::string& DataFile() const noexcept { return dataFile_; }
    const std::vector<std::string>& Programmers() const noexcept { return programmers_; }
    const std::vector<std::string>& ListTexts() const noexcept { return listTexts_; }

    // Lists the programmers this process can open (without opening any), then runs the
    // dialog modally. Failures while listing go to the caller.
    int exec() override;

    // OK: a run for the selected programmer (a message when none is selected).
    void accept() override;
    void ShowAbout();

    // The local file among dropped URLs (the first one that is not a folder); empty when
    // there is none.
    static std::string DroppedFile(const QMimeData& data);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void OnInitDialog();
    void ShowDataFile();

    std::string dataFile_;
    std::vector<std::string> programmers_;
    std::vector<std::string> listTexts_;
    std::shared_ptr<usb::Driver_t> driver_;
    RunStarter_t starter_;
    QLabel* title_;
    QLabel* steps_;
    gui::ElidedLabel_t* fileLine_;
    QListWidget* list_;
    QPushButton* ok_;
    QPushButton* cancel_;
    bool started_ = false;
};

}  // namespace app
