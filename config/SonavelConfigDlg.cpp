/*
 * Builds the configuration window in code. Every control is placed in dialog units, which are
 * scaled from the measured dialog font. The constructor measures the font before createControls,
 * because dluRect depends on m_baseX and m_baseY. OnInitDialog runs after createControls because
 * it fills in the widgets that createControls made: it translates the texts, makes room for them,
 * loads the folder, prepares the settings table and shows the server state, log-on entry and
 * addresses. The buttons call ServerControl and the settings and database helpers, and a timer
 * re-reads the server state every kRefreshMs.
 */
#include "config/SonavelConfigDlg.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <algorithm>

#include "config/Addresses.h"
#include "config/AutoStart.h"
#include "config/ConfigDatabase.h"
#include "config/ConfigSettings.h"
#include "config/DialogLanguage.h"
#include "config/ServerControl.h"

namespace {

// The designed window size in dialog units; dluRect converts it to pixels.
constexpr int kDialogWidthDlu = 243;
constexpr int kDialogHeightDlu = 141;

}  // namespace

CSonavelConfigDlg::CSonavelConfigDlg(ServerControl& control, std::string toolPath)
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_control(control),
      m_toolPath(toolPath.empty() ? ownExecutablePath() : std::move(toolPath)) {
    setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    QFont dialogFont = font();
    dialogFont.setPointSize(9);
    setFont(dialogFont);
    QFontMetrics metrics(dialogFont);
    const QString sample = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // The sample holds 52 letters, so dividing its width by 26 gives twice the average letter
    // width, and (n + 1) / 2 rounds that to the nearest whole pixel. For example, a width of 364
    // gives 14, and (14 + 1) / 2 = 7.
    m_baseX = (metrics.horizontalAdvance(sample) / 26 + 1) / 2;
    m_baseY = metrics.height();
    createControls();
    OnInitDialog();
}

CSonavelConfigDlg::~CSonavelConfigDlg() = default;

// A horizontal unit is a quarter of the average letter width and a vertical unit an eighth of the
// line height; the division truncates. With m_baseX 7 and m_baseY 16, the dialog's 243 by 141
// units become 425 by 282 pixels.
QRect CSonavelConfigDlg::dluRect(int x, int y, int width, int height) const {
    return QRect(x * m_baseX / 4, y * m_baseY / 8, width * m_baseX / 4, height * m_baseY / 8);
}

void CSonavelConfigDlg::createControls() {
    setWindowTitle("配置程序");
    setFixedSize(dluRect(0, 0, kDialogWidthDlu, kDialogHeightDlu).size());

    // Every control is a child of the dialog itself, not of the group box, so all geometry is in
    // dialog coordinates and the box only draws a frame. Qt deletes these children together with
    // the dialog.
    auto* settingsGroup = new QGroupBox("设置", this);
    settingsGroup->setGeometry(dluRect(7, 7, 229, 66));
    auto* folderLabel = new QLabel("文件存储目录：", this);
    folderLabel->setGeometry(dluRect(25, 21, 54, 8));
    m_docDirCtrl = new QLineEdit(this);
    m_docDirCtrl->setObjectName("docDir");
    m_docDirCtrl->setGeometry(dluRect(78, 19, 148, 14));
    QAction* browse = m_docDirCtrl->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon),
                                              QLineEdit::TrailingPosition);
    browse->setObjectName("browseFolder");
    auto* noteLabel = new QLabel("更改目录需要重新运行服务器程序", this);
    noteLabel->setGeometry(dluRect(25, 34, 206, 8));
    auto* ipLabel = new QLabel("IP：", this);
    ipLabel->setGeometry(dluRect(25, 49, 14, 8));
    // Top-aligned so that the first address sits level with the label beside it.
    m_addressLabel = new QLabel(this);
    m_addressLabel->setObjectName("addresses");
    m_addressLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_addressLabel->setGeometry(dluRect(41, 49, 188, 21));

    auto* serverGroup = new QGroupBox("服务器", this);
    serverGroup->setGeometry(dluRect(7, 82, 229, 52));
    // A placeholder only; refreshStatus sets the real text in OnInitDialog.
    m_statusLabel = new QLabel("正在运行", this);
    m_statusLabel->setObjectName("status");
    m_statusLabel->setGeometry(dluRect(23, 98, 95, 8));
    m_runButton = new QPushButton("运行", this);
    m_runButton->setObjectName("run");
    m_runButton->setGeometry(dluRect(122, 96, 50, 14));
    m_stopButton = new QPushButton("停止", this);
    m_stopButton->setObjectName("stop");
    m_stopButton->setGeometry(dluRect(177, 96, 50, 14));
    m_autoStartCheck = new QCheckBox("开机自启动", this);
    m_autoStartCheck->setObjectName("autoStart");
    m_autoStartCheck->setGeometry(dluRect(23, 115, 111, 10));
    m_resetPasswordButton = new QPushButton("重置密码", this);
    m_resetPasswordButton->setObjectName("resetPassword");
    m_resetPasswordButton->setGeometry(dluRect(177, 114, 50, 14));

    // Buttons of a dialog without OK or Cancel must not react to Enter in the folder field.
    for (QPushButton* button : {m_runButton, m_stopButton, m_resetPasswordButton}) {
        button->setAutoDefault(false);
    }
    setTabOrder(m_docDirCtrl, m_runButton);
    setTabOrder(m_runButton, m_stopButton);
    setTabOrder(m_stopButton, m_autoStartCheck);
    setTabOrder(m_autoStartCheck, m_resetPasswordButton);

    // The timer is created here but only started in OnInitDialog.
    m_timer = new QTimer(this);
    m_timer->setObjectName("refreshTimer");

    // Each edit, including each keystroke, is saved at once through setDocDir.
    connect(m_docDirCtrl, &QLineEdit::textChanged, this, &CSonavelConfigDlg::OnDocDirChanged);
    connect(browse, &QAction::triggered, this, &CSonavelConfigDlg::OnBrowseFolder);
    connect(m_runButton, &QPushButton::clicked, this, &CSonavelConfigDlg::OnRunClicked);
    connect(m_stopButton, &QPushButton::clicked, this, &CSonavelConfigDlg::OnStopClicked);
    // clicked fires only on a user action, so the setChecked call in OnInitDialog neither writes
    // nor removes the log-on entry.
    connect(m_autoStartCheck, &QCheckBox::clicked, this, &CSonavelConfigDlg::OnAutoStartClicked);
    connect(m_resetPasswordButton, &QPushButton::clicked, this,
            &CSonavelConfigDlg::OnResetPasswordClicked);
    connect(m_timer, &QTimer::timeout, this, &CSonavelConfigDlg::OnTimer);
}

// For example, with m_baseX 7 the button sits at x 309 with width 87, so its right edge is 395. A
// translated hint of 120 moves it to x 276. The room is then 276 minus the 7-pixel gap minus the
// box's x of 40, which gives 229. The box keeps its 194, since it is only ever narrowed and never
// widened.
void CSonavelConfigDlg::fitTranslatedTexts() {
    // The reset button keeps its right edge and grows to the left; the
    // check box beside it gives way.
    const QRect designed = m_resetPasswordButton->geometry();
    const int width = std::max(designed.width(), m_resetPasswordButton->sizeHint().width());
    m_resetPasswordButton->setGeometry(designed.right() + 1 - width, designed.y(), width,
                                       designed.height());
    const QRect box = m_autoStartCheck->geometry();
    const int room = m_resetPasswordButton->x() - dluRect(4, 0, 0, 0).x() - box.x();
    m_autoStartCheck->setGeometry(box.x(), box.y(), std::min(box.width(), room), box.height());
}

void CSonavelConfigDlg::OnInitDialog() {
    // Translation comes first, because the size hints used by fitTranslatedTexts depend on the
    // translated texts.
    setDialogLanguage(this, kDialogId);
    fitTranslatedTexts();
    // Raises the change notification, so the shown folder (the default one
    // when none was stored) is written back at every start of the tool.
    m_docDirCtrl->setText(QString::fromStdString(getDocDir()));
    // Fails harmlessly when the table exists.
    createSettingsTable(databasePath(getDocDir()));
    refreshStatus();
    m_autoStartCheck->setChecked(autostartEntryExists());
    m_addressLabel->setText(QString::fromStdString(joinAddresses(getLocalAddresses())));
    m_timer->start(kRefreshMs);
}

bool CSonavelConfigDlg::refreshStatus() {
    // m_bRunning is set before OnCtlColor, which picks its colour from it.
    m_bRunning = m_control.isRunning();
    m_statusLabel->setText(::tr(m_bRunning ? "服务正在运行" : "服务已停止"));
    OnCtlColor();
    update();
    return m_bRunning;
}

void CSonavelConfigDlg::OnCtlColor() {
    QPalette palette = m_statusLabel->palette();
    palette.setColor(QPalette::WindowText, m_bRunning ? QColor(0, 0, 255) : QColor(255, 0, 0));
    m_statusLabel->setPalette(palette);
}

void CSonavelConfigDlg::OnRunClicked() {
    // This blocks the window for up to kStartWaitMs while the start is watched. A server that is
    // still starting when the wait ends is not counted as failed.
    const StartOutcome started = m_control.start(ServerControl::kStartWaitMs);
    refreshStatus();
    if (started.failed()) {
        // The status only says that it stopped; the server's last line says
        // why, and its log file tells the rest.
        QMessageBox box(QMessageBox::Warning, QApplication::applicationName(), ::tr("服务启动失败"),
                        QMessageBox::Ok, this);
        box.setInformativeText(QString::fromStdString(started.lastLine) + "\n\n" +
                               ::tr("服务器日志：%1").arg(QString::fromStdString(serverLogPath())));
        box.exec();
    }
}

void CSonavelConfigDlg::OnStopClicked() {
    m_control.stopServerAndNginx();
    // The return value is ignored. A server that is still stopping shows as running until a later
    // timer tick refreshes the state.
    m_control.waitUntilStopped(1000);
    refreshStatus();
}

void CSonavelConfigDlg::OnDocDirChanged(const QString& text) {
    setDocDir(text.toStdString());
}

void CSonavelConfigDlg::OnBrowseFolder() {
    // A cancelled chooser returns an empty string and leaves the folder as it was. A chosen folder
    // goes through setText, so OnDocDirChanged saves it.
    QString dir = QFileDialog::getExistingDirectory(this, QString(), m_docDirCtrl->text());
    if (!dir.isEmpty()) {
        m_docDirCtrl->setText(dir);
    }
}

void CSonavelConfigDlg::OnTimer() {
    refreshStatus();
}

void CSonavelConfigDlg::OnAutoStartClicked() {
    // isChecked already holds the state after the click.
    if (m_autoStartCheck->isChecked()) {
        writeAutostartEntry(m_toolPath);
    } else {
        removeAutostartEntry();
    }
}

void CSonavelConfigDlg::OnResetPasswordClicked() {
    // Whoever knows the old password is locked out by a reset: ask first.
    QMessageBox question(QMessageBox::Question, QApplication::applicationName(),
                         ::tr("把 admin 的密码重置为默认密码吗？"),
                         QMessageBox::Yes | QMessageBox::No, this);
    // No is the default, so Enter or a careless click keeps the old password.
    question.setDefaultButton(QMessageBox::No);
    question.button(QMessageBox::Yes)->setText(::tr("是"));
    question.button(QMessageBox::No)->setText(::tr("否"));
    if (question.exec() != QMessageBox::Yes) {
        return;
    }
    // The reset acts on the database in the folder currently stored, which is the one the field
    // last saved.
    const bool ok = resetAdminPassword(databasePath(getDocDir()));
    QMessageBox box(ok ? QMessageBox::Information : QMessageBox::Warning,
                    QApplication::applicationName(), ::tr(ok ? "密码重置成功" : "密码重置失败"),
                    QMessageBox::Ok, this);
    if (ok) {
        box.setInformativeText(::tr("admin 的密码现在是 %1").arg(kDefaultAdminPassword));
    }
    box.exec();
}
