/*
 * Keeps the full text apart from what the label shows. Each new text and each resize recomputes
 * the shown text, cut in the middle to the contents width. The size hints ask for only twelve
 * average characters, so the layout, not the text, decides the width.
 */
#include "app/gui/ElidedLabel.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace gui {

namespace {

constexpr int kMinimumChars = 12;

}  // namespace

ElidedLabel_t::ElidedLabel_t(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // An ignored horizontal policy lets the layout shrink the label below its hint; the fixed
    // vertical policy keeps it one line high.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel_t::SetFullText(const QString& text) {
    fullText_ = text;
    Elide();
}

QSize ElidedLabel_t::sizeHint() const {
    return minimumSizeHint();
}

QSize ElidedLabel_t::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    const auto margins = contentsMargins();
    return {kMinimumChars * metrics.averageCharWidth() + margins.left() + margins.right(),
            metrics.height() + margins.top() + margins.bottom()};
}

void ElidedLabel_t::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Elide();
}

void ElidedLabel_t::Elide() {
    const QString shown =
        fontMetrics().elidedText(fullText_, Qt::ElideMiddle, contentsRect().width());
    if (shown != text()) {
        setText(shown);
    }
}

}  // namespace gui
