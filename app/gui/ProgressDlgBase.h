#pragma once
// The progress dialog in Qt: the three text lines, the bar and (template 5884) the
// cancel button, drawn from the shared dialog state; and the server through which the
// dialog's workers reach it, a message box and the fatal-error dialog.
//
// Templates: 5884 (lines, bar and button), 5886 (no button), 5890 (no button, compact).

#include <QDialog>

#include <memory>

#include "app/gui/CallServer.h"
#include "app/gui/QtMessageBoxes.h"
#include "err/FatalDialog.h"
#include "err/FatalDialogRef.h"
#include "glo/NonCopyable.h"
#include "tui/ProgressDlgModel.h"
#include "tui/ProgressDlgServer.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tui {

inline constexpr int kTemplateProgress = 5884;
inline constexpr int kTemplateProgressNoButton = 5886;
inline constexpr int kTemplateProgressCompact = 5890;

class ProgressDlgBase_t : public QDialog, public ProgressDlgModel_t, private glo::NonCopyable_t {
    Q_OBJECT
public:
    // The fatal-error dialog object is served to the workers (null: a new one).
    ProgressDlgBase_t(bool indefinite, int templateId, QWidget* parent,
                      std::unique_ptr<err::FatalDialog_t> fatalDialog);
    ~ProgressDlgBase_t() override;

    // The server window the workers' access points post to.
    const dio::UIWindowPtr_t& Window() const noexcept { return server_->Window(); }
    int TemplateId() const noexcept { return templateId_; }

    // Starts the dialog (the start hook runs first) and runs it modally.
    int exec() override;

protected:
    // The dialog's start: attaches the bar and sets the lines; derived classes add to it.
    virtual void OnInitDialog();

    void OnChanged(std::uint32_t control) override;
    void EndDialog(DialogResult_t result) override;

    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void accept() override;

    QProgressBar* Bar() const noexcept { return bar_; }

private:
    void BuildLayout();
    void Refresh();

    int templateId_;
    std::unique_ptr<err::FatalDialog_t> fatalDialog_;
    err::FatalDialogRef_t fatalRef_;
    gui::QtMessageBoxes_t boxes_;
    gui::CallServer_t* callServer_;
    std::unique_ptr<ProgressDlgServer_t> server_;
    QLabel* top_ = nullptr;
    QLabel* middle_ = nullptr;
    QLabel* bottom_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool started_ = false;
};

}  // namespace tui
