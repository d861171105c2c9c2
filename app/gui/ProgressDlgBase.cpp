/*
 * Builds the Qt face of the progress dialog model: three plain-text lines, a plain or indefinite
 * bar and, for kTemplateProgress only, an Abort button beside the bar. Refresh copies the caption,
 * line texts, bar state and button state from the model into the widgets, and OnChanged calls it
 * on each model change. Escape, Enter, the close box, the button, reject and accept only send
 * requests to the model through gui::Guarded. In this code only EndDialog calls QDialog::done.
 * exec runs the start hook once before the first modal loop.
 */
#include "app/gui/ProgressDlgBase.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "afx/BadControlInitialization.h"
#include "app/gui/AppFacts.h"
#include "app/gui/DialogUnits.h"
#include "app/gui/Guard.h"
#include "app/gui/IndefiniteProgressCtrl.h"
#include "glo/Here.h"
#include "win/StringTable.h"
#include "win/Text.h"

namespace tui {

namespace {

// Template size in dialog units; BuildLayout applies only the width, as the dialog's minimum.
struct TemplateSize_t {
    int width, height;
};

// Any other id, kTemplateProgress included, gets the default size.
TemplateSize_t SizeOf(int templateId) {
    switch (templateId) {
        case kTemplateProgressNoButton:
            return {219, 54};
        case kTemplateProgressCompact:
            return {154, 40};
        default:
            return {249, 57};
    }
}

// The initial text is replaced from the model by the Refresh at the end of BuildLayout.
QLabel* MakeLine(QWidget* parent, int id) {
    auto* line = new QLabel(QStringLiteral("@ph@"), parent);
    gui::SetControlId(*line, id);
    line->setTextFormat(Qt::PlainText);
    line->setFocusPolicy(Qt::StrongFocus);  // the bottom line takes the focus at start
    line->setMinimumWidth(1);  // long texts are cut at the edge, not widening the dialog
    return line;
}

}  // namespace

// Members are built in declaration order, and server_ needs callServer_'s thread, boxes_ and
// fatalRef_ before it, while fatalRef_ binds to *fatalDialog_; a null fatalDialog is replaced
// first so that reference always has an object.
ProgressDlgBase_t::ProgressDlgBase_t(bool indefinite, int templateId, QWidget* parent,
                                     std::unique_ptr<err::FatalDialog_t> fatalDialog)
    : QDialog(parent),
      ProgressDlgModel_t(indefinite),
      templateId_(templateId),
      fatalDialog_(fatalDialog ? std::move(fatalDialog) : std::make_unique<err::FatalDialog_t>()),
      fatalRef_(*fatalDialog_),
      boxes_(this),
      callServer_(new gui::CallServer_t(this)),
      server_(
          std::make_unique<ProgressDlgServer_t>(callServer_->Thread(), *this, boxes_, fatalRef_)) {
    gui::SetControlId(*this, templateId);
    setWindowIcon(gui::AppIcon());
    BuildLayout();
}

// Resetting in the body runs before QDialog's destructor deletes child objects such as
// callServer_.
ProgressDlgBase_t::~ProgressDlgBase_t() {
    // The served objects go first; calls still queued are then dropped unrun.
    server_.reset();
}

// Margins and spacing are dialog units converted for this widget; the compact template is tighter,
// for example a top margin of DluY 4 instead of 5.
void ProgressDlgBase_t::BuildLayout() {
    const auto size = SizeOf(templateId_);
    const bool compact = templateId_ == kTemplateProgressCompact;
    top_ = MakeLine(this, static_cast<int>(kTopLine));
    middle_ = MakeLine(this, static_cast<int>(kMiddleLine));
    bottom_ = MakeLine(this, static_cast<int>(kBottomLine));
    // Refresh later tells the two bar kinds apart with qobject_cast.
    if (IsIndefinite()) {
        bar_ = new IndefiniteProgressCtrl_t(this);
    } else {
        bar_ = new QProgressBar(this);
        // With the range 0 to 100, Position() is shown as a percentage.
        bar_->setRange(0, 100);
        bar_->setTextVisible(false);
    }
    gui::SetControlId(*bar_, static_cast<int>(kProgressBar));
    bar_->setFixedHeight(gui::DluY(*this, 10));

    auto* layout = new QVBoxLayout(this);
    const int margin = gui::DluX(*this, 7);
    layout->setContentsMargins(margin, gui::DluY(*this, compact ? 4 : 5), margin,
                               gui::DluY(*this, compact ? 4 : 6));
    layout->setSpacing(gui::DluY(*this, compact ? 2 : 4));
    layout->addWidget(top_);
    layout->addWidget(middle_);
    layout->addWidget(bottom_);
    // Other templates leave cancel_ null, which Refresh and OnChanged check before using it.
    if (templateId_ == kTemplateProgress) {
        cancel_ = new QPushButton(QStringLiteral("&Abort"), this);
        gui::SetControlId(*cancel_, static_cast<int>(kCancelButton));
        cancel_->setAutoDefault(false);  // Enter never presses it by itself
        cancel_->setMinimumSize(gui::DluX(*this, 50), gui::DluY(*this, 14));
        connect(cancel_, &QPushButton::clicked, this,
                [this] { gui::Guarded([this] { RequestCancel(); }); });
        auto* row = new QHBoxLayout;
        row->setSpacing(gui::DluX(*this, 7));
        row->addWidget(bar_, 1, Qt::AlignVCenter);
        row->addWidget(cancel_, 0, Qt::AlignVCenter);
        layout->addLayout(row);
    } else {
        layout->addWidget(bar_);
    }
    setMinimumWidth(gui::DluX(*this, size.width));
    // Fills every widget from the model before the dialog is first shown.
    Refresh();
}

// The start hook is called here, not in the constructor, so derived overrides run; started_ keeps
// a second exec from running it again.
int ProgressDlgBase_t::exec() {
    if (!started_) {
        started_ = true;
        OnInitDialog();
    }
    return QDialog::exec();
}

void ProgressDlgBase_t::OnInitDialog() {
    // The bar must be there to be driven; a template without it cannot be used.
    if (findChild<QProgressBar*>(QString::number(kProgressBar)) == nullptr) {
        throw afx::BadControlInitialization_t(GLO_HERE, kProgressBar);
    }
    // The texts go into the model, and the labels take them from it when Refresh next runs.
    SetItemText(kTopLine, std::string());
    SetItemText(kMiddleLine, win::LoadText(win::kTextInitializing, GLO_HERE));
    SetItemText(kBottomLine, std::string());
    // Focus starts on a label, so the Abort button does not hold it at the start.
    bottom_->setFocus();
}

// Each change redraws every widget; once the task is done and the button is enabled, a button
// change also moves focus to the button.
void ProgressDlgBase_t::OnChanged(std::uint32_t control) {
    Refresh();
    if (control == kCancelButton && cancel_ != nullptr && Done() && cancel_->isEnabled()) {
        cancel_->setFocus();
    }
}

// An indefinite bar gets only the running flag, and a plain bar gets only Position() as its value.
void ProgressDlgBase_t::Refresh() {
    setWindowTitle(gui::Q(Caption()));
    top_->setText(gui::Q(ItemText(kTopLine)));
    middle_->setText(gui::Q(ItemText(kMiddleLine)));
    bottom_->setText(gui::Q(ItemText(kBottomLine)));
    if (auto* indefinite = qobject_cast<IndefiniteProgressCtrl_t*>(bar_)) {
        indefinite->SetRunning(IsAnimating());
    } else {
        bar_->setValue(static_cast<int>(Position()));
    }
    // The bar keeps its place in the layout when hidden, as a hidden control does.
    QSizePolicy policy = bar_->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    bar_->setSizePolicy(policy);
    bar_->setVisible(IsBarVisible());
    if (cancel_ != nullptr) {
        cancel_->setText(gui::Q(CancelText()));
        cancel_->setEnabled(IsCancelEnabled());
        // The same for the button, so hiding it leaves its space in the row.
        QSizePolicy buttonPolicy = cancel_->sizePolicy();
        buttonPolicy.setRetainSizeWhenHidden(true);
        cancel_->setSizePolicy(buttonPolicy);
        cancel_->setVisible(IsCancelVisible());
    }
}

// The model ends first, then the modal loop: Ok makes exec return Accepted, and any other result
// makes it return Rejected.
void ProgressDlgBase_t::EndDialog(DialogResult_t result) {
    ProgressDlgModel_t::EndDialog(result);
    QDialog::done(result == DialogResult_t::Ok ? QDialog::Accepted : QDialog::Rejected);
}

void ProgressDlgBase_t::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        // Escape asks for a cancel like the button does, and QDialog's own Escape handling never
        // runs.
        case Qt::Key_Escape:
            gui::Guarded([this] { RequestCancel(); });
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Only a finished task takes OK; until then Enter does nothing.
            gui::Guarded([this] { RequestOk(); });
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

void ProgressDlgBase_t::closeEvent(QCloseEvent* event) {
    // The close box is a cancel request; the dialog ends (if at all) through EndDialog.
    event->ignore();
    // A close on a dialog that is not visible is dropped without a request.
    if (isVisible()) {
        gui::Guarded([this] { RequestCancel(); });
    }
}

// Paths in QDialog that reach reject() become cancel requests instead of closing the dialog.
void ProgressDlgBase_t::reject() {
    gui::Guarded([this] { RequestCancel(); });
}

// Likewise accept() only asks for OK, which the model takes only once the task is done.
void ProgressDlgBase_t::accept() {
    gui::Guarded([this] { RequestOk(); });
}

}  // namespace tui
