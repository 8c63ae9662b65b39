#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "common/Settings.h"
#include "config/Addresses.h"
#include "config/AutoStart.h"
#include "config/ConfigDatabase.h"
#include "config/ConfigSettings.h"
#include "config/Language.h"
#include "config/LanguageFile.h"
#include "config/ServerControl.h"
#include "config/SonavelConfigDlg.h"
#include "server/db/AccountStore.h"
#include "tests/config/FakePrograms.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace {

const char* kToolPath = "/opt/sonavel/SonavelConfig";

// Calls handle on the next modal dialog other than skipped as soon as it
// is shown; gives up with owner, or when the returned timer is deleted.
QTimer* onNextModal(QObject* owner, std::function<void(QWidget*)> handle,
                    const QWidget* skipped = nullptr) {
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, [timer, handle, skipped] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && modal != skipped) {
            timer->stop();
            timer->deleteLater();
            handle(modal);
        }
    });
    timer->start(20);
    return timer;
}

void saveScreenshot(QWidget& dialog, const std::string& name) {
    QDir().mkpath(SONAVEL_ARTIFACT_DIR);
    QString path = QString(SONAVEL_ARTIFACT_DIR) + "/" + QString::fromStdString(name);
    EXPECT_TRUE(dialog.grab().save(path)) << path.toStdString();
}

// What the password reset showed: its question and the message after it.
struct ResetShown {
    QString question;
    QString text;         // empty when no message followed
    QString informative;  // the message's second line
};

// Clicks the reset button and answers its question; screenshots go to
// <shots>-question.png and <shots>-done.png when shots is given.
ResetShown clickReset(QWidget& dialog, QPushButton* reset, QMessageBox::StandardButton answer,
                      const std::string& shots = "") {
    ResetShown shown;
    QTimer* after = nullptr;
    const auto readMessage = [&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            shown.text = box->text();
            shown.informative = box->informativeText();
            if (!shots.empty()) {
                saveScreenshot(*box, shots + "-done.png");
            }
        }
        modal->close();
    };
    onNextModal(&dialog, [&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box || !box->button(answer)) {
            modal->close();
            return;
        }
        shown.question = box->text();
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        if (!shots.empty()) {
            saveScreenshot(*box, shots + "-question.png");
        }
        after = onNextModal(&dialog, readMessage, box);
        box->button(answer)->click();
    });
    QTest::mouseClick(reset, Qt::LeftButton);
    if (shown.text.isEmpty()) {
        // Any message would have come and gone within the click: the answer
        // is handled before the click returns.
        delete after;
    }
    return shown;
}

QColor statusColour(QLabel* status) {
    return status->palette().color(QPalette::WindowText);
}

}  // namespace

// One dialog under Qt's offscreen platform, its settings, documents and
// program folder all private to the test.
class ConfigDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "config_dialog_test";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    // Ended here, before the library's own statics go at exit.
    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
    }
    static inline QApplication* app = nullptr;

    void SetUp() override {
        setenv("XDG_DOCUMENTS_DIR", docs.path().c_str(), 1);
        docFolder = docs.path() + "/Sonavel";
        mkdir(docFolder.c_str(), 0700);
        DbConnection db;
        ASSERT_TRUE(db.open(databasePath(docFolder)));
        ASSERT_TRUE(
            db.exec("create table account(userName text, password text, role text, "
                    "groups text, UNIQUE(userName))"));
        FakePrograms::install(program.path());
    }

    void TearDown() override {
        control.stopServerAndNginx();
        EXPECT_TRUE(control.waitUntilStopped(30000));
        unsetenv("XDG_DOCUMENTS_DIR");
    }

    template <typename T>
    T* control_(CSonavelConfigDlg& dialog, const char* name) {
        T* widget = dialog.findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    ScopedConfigHome home;
    PrivateServerPlace place;
    TempDir docs;
    TempDir program;
    ServerControl control{program.path()};
    std::string docFolder;
};

TEST_F(ConfigDialogTest, ClicksThroughEveryControl) {
    ASSERT_TRUE(loadLanguage(std::string(SONAVEL_LANGUAGE_DIR) + "/SonavelConfig.zh-CN.xml"));
    CSonavelConfigDlg dialog(control, kToolPath);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* docDir = control_<QLineEdit>(dialog, "docDir");
    auto* status = control_<QLabel>(dialog, "status");
    auto* run = control_<QPushButton>(dialog, "run");
    auto* stop = control_<QPushButton>(dialog, "stop");
    auto* autoStart = control_<QCheckBox>(dialog, "autoStart");
    auto* reset = control_<QPushButton>(dialog, "resetPassword");
    auto* timer = dialog.findChild<QTimer*>("refreshTimer");
    ASSERT_TRUE(docDir && status && run && stop && autoStart && reset && timer);

    // Opening: default folder shown and stored, database prepared, state read.
    EXPECT_EQ(dialog.windowTitle(), "配置程序");
    EXPECT_EQ(docDir->text().toStdString(), docFolder);
    EXPECT_EQ(getCurrentUserRegString(kSettingsKey, "DocDir"), docFolder);
    EXPECT_FALSE(createSettingsTable(databasePath(docFolder)));  // the dialog made it
    EXPECT_EQ(status->text(), "服务已停止");
    EXPECT_EQ(statusColour(status), QColor(255, 0, 0));
    EXPECT_FALSE(autoStart->isChecked());
    EXPECT_EQ(autoStart->text(), "登录时启动服务器");
    EXPECT_EQ(reset->text(), "重置管理员密码");
    EXPECT_EQ(control_<QLabel>(dialog, "addresses")->text().toStdString(),
              joinAddresses(getLocalAddresses()));
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 8000);

    // Tab stops in the designed order.
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    docDir->setFocus();
    std::vector<QWidget*> order;
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(order, (std::vector<QWidget*>{run, stop, autoStart, reset, docDir}));

    // Every keystroke in the folder field is stored.
    docDir->setFocus();
    docDir->end(false);
    QTest::keyClick(docDir, Qt::Key_X);
    EXPECT_EQ(getCurrentUserRegString(kSettingsKey, "DocDir"), docFolder + "x");
    docDir->selectAll();
    QTest::keyClick(docDir, Qt::Key_Backspace);
    EXPECT_EQ(getCurrentUserRegString(kSettingsKey, "DocDir"), "");
    EXPECT_EQ(getDocDir(), docFolder);  // empty means the default folder
    QTest::keyClicks(docDir, "/nowhere");
    EXPECT_EQ(getCurrentUserRegString(kSettingsKey, "DocDir"), "/nowhere");

    // Reset asks first: No leaves everything; against a folder without a
    // database it fails, against the real one it succeeds and says the password.
    ResetShown declined = clickReset(dialog, reset, QMessageBox::No);
    EXPECT_EQ(declined.question, "把 admin 的密码重置为默认密码吗？");
    EXPECT_EQ(declined.text, "");
    ResetShown failed = clickReset(dialog, reset, QMessageBox::Yes);
    EXPECT_EQ(failed.text, "密码重置失败");
    EXPECT_EQ(failed.informative, "");

    // The browse button inside the field picks a folder.
    docDir->setText(QString::fromStdString(docs.path()));
    onNextModal(&dialog, [&](QWidget* modal) {
        auto* chooser = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(chooser, nullptr);
        chooser->setDirectory(QString::fromStdString(docFolder));
        // Closes as if OK was pressed on the shown folder; accept() would
        // first check the folder against a model that fills in the background.
        static_cast<QDialog*>(chooser)->done(QDialog::Accepted);
    });
    docDir->findChild<QAction*>("browseFolder")->trigger();
    EXPECT_EQ(docDir->text().toStdString(), docFolder);
    EXPECT_EQ(getCurrentUserRegString(kSettingsKey, "DocDir"), docFolder);

    {
        DbConnection db;
        ASSERT_TRUE(db.open(databasePath(docFolder)));
        std::optional<AccountRow> admin;
        ASSERT_TRUE(AccountStore(db).find("admin", admin));
        EXPECT_FALSE(admin) << "reset although declined";
    }
    ResetShown done = clickReset(dialog, reset, QMessageBox::Yes, "SonavelConfig-zh-CN-reset");
    EXPECT_EQ(done.question, "把 admin 的密码重置为默认密码吗？");
    EXPECT_EQ(done.text, "密码重置成功");
    EXPECT_EQ(done.informative, "admin 的密码现在是 907580");
    DbConnection db;
    ASSERT_TRUE(db.open(databasePath(docFolder)));
    std::optional<AccountRow> admin;
    ASSERT_TRUE(AccountStore(db).find("admin", admin));
    ASSERT_TRUE(admin);
    EXPECT_EQ(admin->role, "admin");
    EXPECT_EQ(admin->password, "0f3d58864d5e607b8809696a25dd9bf1");

    // Start at log-on on and off, clicked on the box itself.
    const QPoint indicator(6, autoStart->height() / 2);
    QTest::mouseClick(autoStart, Qt::LeftButton, {}, indicator);
    EXPECT_TRUE(autoStart->isChecked());
    ASSERT_TRUE(autostartEntryExists());
    std::ifstream entry(autostartEntryPath());
    std::string entryText((std::istreambuf_iterator<char>(entry)),
                          std::istreambuf_iterator<char>());
    EXPECT_NE(entryText.find("Exec=\"/opt/sonavel/SonavelConfig\" --start"), std::string::npos);
    QTest::mouseClick(autoStart, Qt::LeftButton, {}, indicator);
    EXPECT_FALSE(autostartEntryExists());

    // Run starts the server from the program folder.
    QTest::mouseClick(run, Qt::LeftButton);
    EXPECT_TRUE(dialog.isRunning());
    EXPECT_EQ(status->text(), "服务正在运行");
    EXPECT_EQ(statusColour(status), QColor(0, 0, 255));
    ASSERT_TRUE(FakePrograms::waitForFile(program.file("sonavel.cwd")));
    EXPECT_EQ(FakePrograms::firstLine(program.file("sonavel.cwd")), program.path());
    saveScreenshot(dialog, "SonavelConfig-zh-CN.png");

    // Stop asks the web server first, then ends the server.
    pid_t nginx = FakePrograms::startWebServer(program.path(), program.path() + "/nginx");
    ASSERT_GT(nginx, 0);
    QTest::mouseClick(stop, Qt::LeftButton);
    // The dialog waits a second for the server to end; on a busy machine the
    // stop shows at its next 8-second refresh instead.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isRunning(); }, 30000));
    EXPECT_EQ(status->text(), "服务已停止");
    EXPECT_EQ(statusColour(status), QColor(255, 0, 0));
    EXPECT_TRUE(FakePrograms::waitForFile(program.file("nginx/stop-request")));
    EXPECT_TRUE(control.waitUntilStopped(30000));
}

TEST_F(ConfigDialogTest, OpensInEnglishWithExistingLogOnEntry) {
    ASSERT_TRUE(writeAutostartEntry("anything"));  // content is not compared
    ASSERT_TRUE(loadLanguage(std::string(SONAVEL_LANGUAGE_DIR) + "/SonavelConfig.en-US.xml"));
    CSonavelConfigDlg dialog(control, kToolPath);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    EXPECT_EQ(dialog.windowTitle(), "Configuration");
    EXPECT_TRUE(control_<QCheckBox>(dialog, "autoStart")->isChecked());
    EXPECT_EQ(control_<QCheckBox>(dialog, "autoStart")->text(), "Start the server at log-on");
    EXPECT_EQ(control_<QPushButton>(dialog, "run")->text(), "Run");
    auto* reset = control_<QPushButton>(dialog, "resetPassword");
    EXPECT_EQ(reset->text(), "Reset admin password");
    // The longer text has room, and the check box beside it is not covered.
    EXPECT_GE(reset->width(), reset->sizeHint().width());
    auto* autoStart = control_<QCheckBox>(dialog, "autoStart");
    EXPECT_LE(autoStart->geometry().right(), reset->geometry().left());
    EXPECT_LE(reset->geometry().right(), control_<QPushButton>(dialog, "stop")->geometry().right());
    EXPECT_EQ(control_<QLabel>(dialog, "status")->text(), "The service has stopped");
    QStringList groups;
    for (auto* group : dialog.findChildren<QGroupBox*>()) {
        groups << group->title();
    }
    EXPECT_EQ(groups, (QStringList{"Settings", "Server"}));
    saveScreenshot(dialog, "SonavelConfig-en-US.png");

    ResetShown done = clickReset(dialog, reset, QMessageBox::Yes, "SonavelConfig-en-US-reset");
    EXPECT_EQ(done.question, "Reset the password of admin to the default?");
    EXPECT_EQ(done.text, "Password reset succeeded");
    EXPECT_EQ(done.informative, "The password of admin is now 907580");
    loadedLanguage().clear();
}

TEST_F(ConfigDialogTest, RunThatFailsShowsWhyTheServerDidNotStart) {
    // The real server, in the test's program folder, with a lock of its own
    // and a database file that holds no database.
    const std::string server = program.file("sonavel");
    std::filesystem::copy_file(std::string(SONAVEL_BIN_DIR) + "/sonavel", server,
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream(databasePath(docFolder), std::ios::trunc) << "not a single row\n";

    ASSERT_TRUE(loadLanguage(std::string(SONAVEL_LANGUAGE_DIR) + "/SonavelConfig.en-US.xml"));
    CSonavelConfigDlg dialog(control, kToolPath);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QString title, reason;
    onNextModal(&dialog, [&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            title = box->text();
            reason = box->informativeText();
            saveScreenshot(*box, "SonavelConfig-start-failed.png");
        }
        modal->close();
    });
    QTest::mouseClick(control_<QPushButton>(dialog, "run"), Qt::LeftButton);
    EXPECT_EQ(title, "The service could not be started");
    EXPECT_EQ(reason.toStdString(),
              "database " + databasePath(docFolder) +
                  " cannot be used: file is not a database\n\nServer log: " + place.logPath());
    EXPECT_EQ(readFile(databasePath(docFolder)), "not a single row\n");
    saveScreenshot(dialog, "SonavelConfig-after-failed-start.png");
    loadedLanguage().clear();
}
