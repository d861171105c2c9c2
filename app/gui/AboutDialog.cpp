/*
 * Builds the about box's texts and shows them in a fixed-size grid with the program icon and an OK
 * button. MakeAboutTexts only works on its arguments. ProgramAboutTexts feeds it the program's
 * metadata, and the constructor copies the result into the dialog. The build line is shown from
 * the start only for builders other than "SQA"; otherwise mousePressEvent fills it in on a
 * Ctrl+left click.
 */
#include "app/gui/AboutDialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/gui/AppFacts.h"
#include "app/gui/DialogUnits.h"
#include "win/AppMetaData.h"

namespace app {

AboutTexts_t MakeAboutTexts(const std::string& name, const std::string& version,
                            const std::string& copyright, const std::string& builder,
                            const std::string& buildDate, const std::string& buildTime) {
    AboutTexts_t t;
    // An exact, case-sensitive comparison. Any other builder name marks the build as a beta.
    const bool sqa = builder == "SQA";
    t.version = name + " Version " + version + (sqa ? "" : " Beta");
    t.copyright = copyright;
    // Always built, even for SQA. With date "D", time "T" and builder "SQA" it is "D, T (SQA)".
    t.buildLine = buildDate + ", " + buildTime + " (" + builder + ")";
    t.build = sqa ? std::string() : t.buildLine;
    return t;
}

AboutTexts_t ProgramAboutTexts() {
    const auto& facts = win::AppMetaData::Get();
    const auto v = facts.Version();
    const std::string version = std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                                std::to_string(v.build) + "." + std::to_string(v.revision);
    return MakeAboutTexts(facts.ProductName(), version, facts.LegalCopyright(), facts.Builder(),
                          facts.BuildDate(), facts.BuildTime());
}

AboutDialog_t::AboutDialog_t(QWidget* parent, const AboutTexts_t& texts)
    : QDialog(parent), texts_(texts) {
    gui::SetControlId(*this, kTemplateAbout);
    setWindowTitle(QStringLiteral("About ") + gui::ProductTitle());
    setWindowIcon(gui::AppIcon());

    auto* icon = new QLabel(this);
    // Twenty horizontal dialog units, used for both sides so the icon stays square.
    const int iconSize = gui::DluX(*this, 20);
    icon->setPixmap(gui::AppIcon().pixmap(iconSize, iconSize));
    icon->setFixedSize(iconSize, iconSize);

    auto makeLine = [this](int id, const std::string& text) {
        auto* line = new QLabel(gui::Q(text), this);
        gui::SetControlId(*line, id);
        // Plain text, so markup characters in the metadata are shown as typed.
        line->setTextFormat(Qt::PlainText);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->setMinimumWidth(gui::DluX(*this, 155));
        return line;
    };
    auto* version = makeLine(kIdAboutVersion, texts_.version);
    auto* copyright = makeLine(kIdAboutCopyright, texts_.copyright);
    // Kept in a member because mousePressEvent replaces its text later.
    build_ = makeLine(kIdAboutBuild, texts_.build);
    // Selectable labels take the mouse; the Ctrl-click belongs to the dialog.
    build_->setTextInteractionFlags(Qt::NoTextInteraction);
    // The empty build line keeps its place.
    build_->setMinimumHeight(build_->fontMetrics().height());

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    gui::SetControlId(*ok, 1);
    // The default button, so Enter accepts the dialog.
    ok->setDefault(true);
    ok->setMinimumSize(gui::DluX(*this, 42), gui::DluY(*this, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QGridLayout(this);
    const int margin = gui::DluX(*this, 8);
    // Margins are 8 DLU on the left, 7 at the top, 6 on the right and 7 at the bottom.
    layout->setContentsMargins(margin, gui::DluY(*this, 7), gui::DluX(*this, 6),
                               gui::DluY(*this, 7));
    layout->setHorizontalSpacing(gui::DluX(*this, 10));
    layout->setVerticalSpacing(gui::DluY(*this, 7));
    // The icon spans the three text rows in column 0. OK sits at the top of column 2, and only the
    // text column stretches.
    layout->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
    layout->addWidget(version, 0, 1);
    layout->addWidget(copyright, 1, 1);
    layout->addWidget(build_, 2, 1);
    layout->addWidget(ok, 0, 2, Qt::AlignTop);
    layout->setColumnStretch(1, 1);
    // The dialog takes the layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void AboutDialog_t::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && event->modifiers().testFlag(Qt::ControlModifier)) {
        // Setting the same text again on later clicks changes nothing. The base handler still runs
        // for every press.
        build_->setText(gui::Q(texts_.buildLine));
    }
    QDialog::mousePressEvent(event);
}

}  // namespace app
