#pragma once
// The about box: version, copyright line and, in builds not made by SQA or on a
// Ctrl-click, the build line.

#include <QDialog>

#include <string>

class QLabel;

namespace app {

inline constexpr int kTemplateAbout = 100;
inline constexpr int kIdAboutVersion = 1008;
inline constexpr int kIdAboutCopyright = 1010;
inline constexpr int kIdAboutBuild = 1011;

// The texts of the about box for a build.
struct AboutTexts_t {
    std::string version;    // "Cardwright Version 2.2.0.0", " Beta" unless built by SQA
    std::string copyright;  // the product's copyright line
    std::string build;      // empty for SQA builds, else the build line
    std::string buildLine;  // "date, time (builder)", shown on a Ctrl-click
};
AboutTexts_t MakeAboutTexts(const std::string& name, const std::string& version,
                            const std::string& copyright, const std::string& builder,
                            const std::string& buildDate, const std::string& buildTime);
// From this program's own facts.
AboutTexts_t ProgramAboutTexts();

class AboutDialog_t : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog_t(QWidget* parent = nullptr,
                           const AboutTexts_t& texts = ProgramAboutTexts());

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    AboutTexts_t texts_;
    QLabel* build_;
};

}  // namespace app
