#include "app/gui/ErrDlg.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextOption>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "app/gui/AppFacts.h"
#include "app/gui/DialogUnits.h"
#include "app/gui/QtMessageBoxes.h"
#include "tui/MessageBoxIntf.h"

namespace gui {

namespace {

// The edit control's lines end in "\r\n"; the text box wants "\n".
QString EditLines(const std::string& text) {
    QString lines = Q(text);
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return lines;
}

bool OnUiThread() {
    return QCoreApplication::instance() != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

ErrDlg_t::ErrDlg_t(const err::OldErrDlg_t& model, QWidget* parent)
    : QDialog(parent), model_(&model) {
    SetControlId(*this, err::kIdErrDlg);
    setWindowTitle(Q(model.Caption()));
    setWindowIcon(AppIcon());

    auto* text = new QLabel(Q(model.StaticText()), this);
    SetControlId(*text, err::kIdErrDlgStatic);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The text brings its own line breaks: wide enough for its longest line, it wraps
    // only on a small screen.
    int longest = 0;
    for (const auto& line : text->text().split(QLatin1Char('\n'))) {
        longest = std::max(longest, text->fontMetrics().horizontalAdvance(line));
    }
    text->setMinimumWidth(std::min(longest + 2, DluX(*this, 420)));

    edit_ = new QPlainTextEdit(this);
    SetControlId(*edit_, err::kIdErrDlgInformation);
    edit_->setReadOnly(true);
    // Long lines (the processor and memory line, a long message) wrap at the box's edge
    // rather than hiding behind a horizontal scroll bar; a path with no spaces breaks too.
    edit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edit_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit_->setPlainText(EditLines(model.EditText()));
    edit_->setMinimumSize(DluX(*this, 259), DluY(*this, 107));
    edit_->installEventFilter(this);

    auto* copy = new QPushButton(QStringLiteral("&Copy log file to the clipboard"), this);
    SetControlId(*copy, err::kIdErrDlgCopy);
    copy->setAutoDefault(false);
    copy->setMinimumHeight(DluY(*this, 15));
    connect(copy, &QPushButton::clicked, this, &ErrDlg_t::CopyToClipboard);

    ok_ = new QPushButton(QStringLiteral("OK"), this);
    SetControlId(*ok_, 1);
    ok_->setDefault(true);
    ok_->setMinimumSize(DluX(*this, 50), DluY(*this, 15));
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    const int margin = DluX(*this, 7);
    layout->setContentsMargins(margin, DluY(*this, 7), margin, DluY(*this, 7));
    layout->setSpacing(DluY(*this, 4));
    layout->addWidget(text);
    layout->addWidget(edit_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(copy);
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    layout->addLayout(buttons);
    setMinimumWidth(DluX(*this, 273));
    ok_->setFocus();
}

void ErrDlg_t::CopyToClipboard() {
    // The report is UTF-8 text; it goes on the clipboard unchanged. At exit Qt hands
    // the clipboard to the desktop's clipboard manager where there is one, so the text
    // stays available after the program has ended.
    QGuiApplication::clipboard()->setText(Q(model_->ClipboardText()), QClipboard::Clipboard);
}

bool ErrDlg_t::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && event->type() == QEvent::FocusIn) {
        ok_->setFocus();
    }
    return QDialog::eventFilter(watched, event);
}

void InstallErrorDisplays() {
    err::SetOldErrDlgDisplay([](const err::OldErrDlg_t& dialog) {
        if (!OnUiThread()) {
            std::fputs(err::OldErrDlgTerminalText(dialog).c_str(), stderr);
            return;
        }
        ErrDlg_t window(dialog, QApplication::activeWindow());
        window.exec();
    });
    err::SetErrorMessageDisplay([](const std::string& text) {
        if (!OnUiThread()) {
            std::fprintf(stderr, "%s\n", text.c_str());
            return;
        }
        QtMessageBoxes_t::Show(QApplication::activeWindow(), text, tui::kMbOk);
    });
}

}  // namespace gui
