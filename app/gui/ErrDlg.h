#pragma once
// The error dialog drawn in Qt (template 5609): the support text, the error information
// in a read-only box, a button that copies the report to the clipboard, and OK.

#include <QDialog>

#include "err/OldErrDlg.h"

class QPlainTextEdit;
class QPushButton;

namespace gui {

class ErrDlg_t : public QDialog {
    Q_OBJECT
public:
    explicit ErrDlg_t(const err::OldErrDlg_t& model, QWidget* parent = nullptr);

    // The copy button: the report (or the error information) as plain text.
    void CopyToClipboard();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const err::OldErrDlg_t* model_;
    QPlainTextEdit* edit_;
    QPushButton* ok_;
};

// Makes the error dialog and the fatal-error path's own messages Qt dialogs on the UI
// thread (on any other thread they go to the terminal as before).
void InstallErrorDisplays();

}  // namespace gui
