#pragma once
// A one-line label that shortens its text in the middle ("first…last") to the width it
// is given, instead of widening the dialog. The whole text stays available as FullText.

#include <QLabel>
#include <QString>

namespace gui {

class ElidedLabel_t : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel_t(QWidget* parent = nullptr);

    void SetFullText(const QString& text);
    const QString& FullText() const noexcept { return fullText_; }

    // Narrow enough that a long text never makes the window grow.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Elide();

    QString fullText_;
};

}  // namespace gui
