// The update data file in the dialog program: the chooser when none was given at start, the
// file's name in the selection dialog, a file dropped onto it, and the run that writes it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>

#include "GuiFixture.h"
#include "app/gui/Application.h"
#include "app/gui/DataFileChooser.h"
#include "app/gui/ElidedLabel.h"
#include "app/gui/MainDialog.h"
#include "app/gui/RunStarter.h"

namespace {

using guitest::Control;
using guitest::WaitFor;

QMimeData* UrlsOf(const std::vector<QUrl>& urls) {
    auto* data = new QMimeData;
    data->setUrls(QList<QUrl>(urls.begin(), urls.end()));
    return data;
}

// Drags the file onto the window and drops it there; returns whether the window took it.
bool Drop(QWidget& target, const std::string& path) {
    const std::unique_ptr<QMimeData> data(
        UrlsOf({QUrl::fromLocalFile(QString::fromStdString(path))}));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(&target, &enter);
    if (!enter.isAccepted()) {
        return false;
    }
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &drop);
    return drop.isAccepted();
}

QString Canonical(const QString& path) {
    return QFileInfo(path).canonicalFilePath();
}

class DataFileTest : public guitest::GuiFixture {
protected:
    // The program makes its own driver for the default bench: the fixture's bench.
    void SetUp() override {
        GuiFixture::SetUp();
        previousStarter_ = app::DefaultRunStarter();
        const char* configured = std::getenv("CARDWRIGHT_BENCH");
        previousBench_ = configured ? configured : "";
        ::setenv("CARDWRIGHT_BENCH", folder.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("CARDWRIGHT_BENCH", previousBench_.c_str(), 1);
        app::SetDefaultRunStarter(previousStarter_);
        GuiFixture::TearDown();
    }

    // The program's run, recording which file each run was given.
    void RecordRuns() {
        app::SetDefaultRunStarter(
            [this](const dio::UIWindowPtr_t& window, const std::shared_ptr<usb::Driver_t>& driver,
                   const std::string& programmer, const std::string& dataFile) {
                runFiles.push_back(dataFile);
                return app::CardMakingRunStarter()(window, driver, programmer, dataFile);
            });
    }

    std::vector<std::string> runFiles;

private:
    app::RunStarter_t previousStarter_;
    std::string previousBench_;
};

// Started from the desktop menu: the chooser, then the selection dialog naming the chosen
// file; a file dropped onto it replaces the name, and the run writes that file.
TEST_F(DataFileTest, ChosenThenDroppedFileIsTheOneWritten) {
    MakeCard();
    RecordRuns();
    // The chooser opens where the last file came from; the chosen and the dropped file are
    // remembered in turn.
    const std::string dropped = MakeUpdateFile("dropped.vup", 30000);
    gui::RememberDataFileFolder(dropped);
    QDir(QString::fromStdString(folder)).mkdir(QStringLiteral("incoming"));
    const std::string chosen = MakeUpdateFile("incoming/chosen.vup", 20000);
    const QString incoming = QString::fromStdString(folder + "/incoming");
    guitest::BoxAnswerer boxes([](const QString&) { return QMessageBox::Ok; });
    std::vector<std::string> windows;
    guitest::ModalDriver driver([&](QWidget& window) {
        windows.push_back(window.metaObject()->className());
        if (auto* chooser = qobject_cast<QFileDialog*>(&window)) {
            EXPECT_EQ(Canonical(chooser->directory().absolutePath()),
                      Canonical(QString::fromStdString(folder)));
            // The listing fills in the background (offscreen, this is Qt's own chooser); once
            // it is there, every column is wide enough to read whole.
            EXPECT_GE(chooser->width(), 700);
            auto* view = chooser->findChild<QTreeView*>(QStringLiteral("treeView"));
            ASSERT_NE(view, nullptr);
            const auto readable = [view] {
                // What each column's entries need (public in the item view's interface).
                const QAbstractItemView& items = *view;
                for (int column = 0; column < view->header()->count(); ++column) {
                    if (!view->header()->isSectionHidden(column) &&
                        view->header()->sectionSize(column) < items.sizeHintForColumn(column)) {
                        return false;
                    }
                }
                return true;
            };
            EXPECT_TRUE(WaitFor(
                [&] { return view->model()->rowCount(view->rootIndex()) >= 2 && readable(); },
                std::chrono::seconds(5)));
            guitest::Screenshot(*chooser, "chooser");
            // Typed as an operator would: selectFile leaves the name field alone while it
            // has the focus, and an accept with an empty field does nothing.
            auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            EXPECT_TRUE(WaitFor(
                [&] {
                    name->setText(QString::fromStdString(chosen));
                    static_cast<QDialog*>(chooser)->accept();  // public in QDialog
                    return !chooser->isVisible();
                },
                std::chrono::seconds(10)));
        } else if (auto* main = qobject_cast<app::MainDialog_t*>(&window)) {
            auto* line = Control<gui::ElidedLabel_t>(*main, app::kIdDataFile);
            EXPECT_TRUE(line->text().startsWith(QStringLiteral("Update file: chosen.vup (")))
                << line->text().toStdString();
            EXPECT_EQ(Canonical(line->toolTip()), Canonical(QString::fromStdString(chosen)));
            EXPECT_EQ(Canonical(gui::LastDataFileFolder()), Canonical(incoming));
            guitest::Screenshot(*main, "selection-chosen-file");
            EXPECT_TRUE(Drop(*main, dropped));
            EXPECT_TRUE(line->text().startsWith(QStringLiteral("Update file: dropped.vup (")))
                << line->text().toStdString();
            EXPECT_EQ(main->DataFile(), dropped);
            QTimer::singleShot(0, main, [main] {
                QTest::mouseClick(Control<QPushButton>(*main, 1), Qt::LeftButton);
            });
        } else if (auto* run = qobject_cast<app::UsbXferDialog_t*>(&window)) {
            QTimer::singleShot(0, run, [run] {
                auto* button = Control<QPushButton>(*run, 2);
                EXPECT_TRUE(WaitFor([&] { return button->text() == QStringLiteral("OK"); },
                                    std::chrono::seconds(60)));
                QTest::mouseClick(button, Qt::LeftButton);
            });
        }
    });
    app::Application_t application;
    EXPECT_EQ(application.Run({}), 0);
    EXPECT_EQ(windows, (std::vector<std::string>{"QFileDialog", "app::MainDialog_t",
                                                 "app::UsbXferDialog_t"}));
    EXPECT_EQ(runFiles, std::vector<std::string>{dropped});
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(Canonical(gui::LastDataFileFolder()), Canonical(QString::fromStdString(folder)));
}

// Cancel in the chooser ends the program as the selection dialog's Cancel does; a path on the
// command line skips the chooser.
TEST_F(DataFileTest, ChooserOnlyWithoutAPathAndItsCancelEndsTheProgram) {
    AttachProgrammer(0, "Test HS Card Programmer Software Version 1.0");
    const std::string file = MakeUpdateFile("update.vup", 5000);
    gui::RememberDataFileFolder(file);
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> windows;
    } cases[] = {
        {{}, {"QFileDialog"}},
        {{"-x", file}, {"app::MainDialog_t"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size());
        std::vector<std::string> windows;
        QString startedIn;
        QString named;
        guitest::ModalDriver driver([&](QWidget& window) {
            windows.push_back(window.metaObject()->className());
            if (auto* chooser = qobject_cast<QFileDialog*>(&window)) {
                startedIn = chooser->directory().absolutePath();
                chooser->reject();
            } else if (auto* main = qobject_cast<app::MainDialog_t*>(&window)) {
                named = Control<gui::ElidedLabel_t>(*main, app::kIdDataFile)->text();
                main->reject();
            }
        });
        app::Application_t application;
        EXPECT_EQ(application.Run(c.args), 0);
        EXPECT_EQ(windows, c.windows);
        if (c.args.empty()) {
            EXPECT_EQ(Canonical(startedIn), Canonical(QString::fromStdString(folder)));
        } else {
            EXPECT_TRUE(named.startsWith(QStringLiteral("Update file: update.vup (")))
                << named.toStdString();
        }
    }
}

TEST_F(DataFileTest, LongNameIsShortenedInTheMiddleWithThePathAsToolTip) {
    AttachProgrammer(0, "Test HS Card Programmer Software Version 1.0");
    const std::string path = MakeUpdateFile(
        "Cardwright-update-2026-12-16-region-europe-west-and-north-full-map-set-release-2.vup",
        5000);
    app::MainDialog_t dlg(sim, nullptr, nullptr);
    dlg.SetDataFile(path);
    guitest::ModalDriver driver([&](QWidget& window) {
        auto* line = Control<gui::ElidedLabel_t>(window, app::kIdDataFile);
        ASSERT_NE(line, nullptr);
        const QString size =
            QLocale().formattedDataSize(QFileInfo(QString::fromStdString(path)).size());
        EXPECT_TRUE(line->FullText().endsWith("-release-2.vup (" + size + ")"))
            << line->FullText().toStdString();
        const QString shown = line->text();
        EXPECT_TRUE(shown.startsWith(QStringLiteral("Update file: Cardwright")))
            << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(".vup (" + size + ")")) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_LE(line->fontMetrics().horizontalAdvance(shown), line->contentsRect().width());
        EXPECT_LE(line->geometry().right(), window.width());
        EXPECT_EQ(line->toolTip().toStdString(), path);
        guitest::Screenshot(window, "selection-long-name");
        qobject_cast<QDialog*>(&window)->reject();
    });
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
}

// A settings file that is a FIFO, or a link to an endless device, is never read: the chooser
// opens in the home folder at once, and nothing is remembered in its place.
TEST_F(DataFileTest, SettingsFileThatIsNoRegularFileIsLeftAlone) {
    const std::string settings =
        QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                          QStringLiteral("/cardwright/cardwright.conf"))
            .toStdString();
    std::filesystem::create_directories(std::filesystem::path(settings).parent_path());
    const std::string kept = settings + ".kept";
    std::error_code ignored;
    std::filesystem::rename(settings, kept, ignored);
    const std::string update = MakeUpdateFile("update.vup", 1000);
    const auto makeFifo = [&] { ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0); };
    const auto makeLink = [&] { std::filesystem::create_symlink("/dev/zero", settings); };
    for (const auto& make : {std::function<void()>(makeFifo), std::function<void()>(makeLink)}) {
        make();
        auto last = std::async(std::launch::async, [] { return gui::LastDataFileFolder(); });
        if (last.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let a reader blocked on the FIFO go before failing.
            const int fd = ::open(settings.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
            }
            ADD_FAILURE() << "still reading " << settings;
        }
        EXPECT_EQ(Canonical(last.get()), Canonical(QDir::homePath()));
        gui::RememberDataFileFolder(update);
        EXPECT_FALSE(std::filesystem::is_regular_file(settings));
        std::filesystem::remove(settings);
    }
    std::filesystem::rename(kept, settings, ignored);
}

TEST(DroppedFileTest, OnlyALocalFileThatIsNoFolder) {
    const QString dir = QDir::tempPath();
    const struct {
        std::vector<QUrl> urls;
        std::string file;
    } cases[] = {
        {{}, ""},
        {{QUrl(QStringLiteral("https://example.org/update.vup"))}, ""},
        {{QUrl::fromLocalFile(dir)}, ""},
        {{QUrl::fromLocalFile(dir), QUrl::fromLocalFile(QStringLiteral("/srv/a b.vup"))},
         "/srv/a b.vup"},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<QMimeData> data(UrlsOf(c.urls));
        EXPECT_EQ(app::MainDialog_t::DroppedFile(*data), c.file);
    }
    QMimeData text;
    text.setText(QStringLiteral("/srv/update.vup"));
    EXPECT_EQ(app::MainDialog_t::DroppedFile(text), "");
}

}  // namespace
