/*
 * Builds the main window from its layout, wires each control's signal to a handler, and keeps the
 * service address that each Parse run is given. The text accessors are the path by which the
 * resolve worker, the result actions and the player window read and write the address box, the
 * result box and the status label. Parse checks the address before it starts a worker, and Close
 * asks for confirmation before it calls the replaceable process end.
 */
#include "app/MainWindow.h"

#include "app/Program.h"
#include "app/ResolveWorker.h"
#include "app/ResultActions.h"
#include "app/ServiceContract.h"
#include "app/SkinnedMessageBox.h"
#include "ui_MainWindow.h"

#include <QIcon>

namespace app {

namespace {

// The maker's site, named in the close confirmation's credit line.
const std::string kMakerDomain = "video-resolver.example";

} // namespace

// Delegates to the main constructor with the built-in service address and no parent.
MainWindow::MainWindow() : MainWindow(kServiceBaseAddress) {}

MainWindow::MainWindow(std::string serviceBaseAddress, QWidget* parent)
    : kit::SkinnedWindow(parent), m_ui(std::make_unique<Ui::MainWindow>()),
      m_baseAddress(std::move(serviceBaseAddress)), m_processEnd(&EndProcess) {
    // setupUi must come first: every connect below and the covered-area setup use controls that it
    // creates.
    m_ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/assets/app_icon.png")));
    m_ui->按钮EX5->setAccessibleName(QStringLiteral("关闭软件"));

    connect(this, &kit::SkinnedWindow::created, this, &MainWindow::OnMainWindowCreated);
    connect(m_ui->编辑框EX1, &kit::EditBox::clicked, this, &MainWindow::OnAddressBoxEvent);
    // Enter in the address box does what the Parse button does.
    connect(m_ui->编辑框EX1, &kit::LineEditBox::returnPressed, this, &MainWindow::OnParseClicked);
    connect(m_ui->按钮EX1, &QAbstractButton::clicked, this, &MainWindow::OnParseClicked);
    connect(m_ui->按钮EX2, &QAbstractButton::clicked, this, &MainWindow::OnCopyClicked);
    connect(m_ui->按钮EX3, &QAbstractButton::clicked, this, &MainWindow::OnWatchClicked);
    connect(m_ui->按钮EX4, &QAbstractButton::clicked, this, &MainWindow::OnDownloadClicked);
    connect(m_ui->按钮EX5, &QAbstractButton::clicked, this, &MainWindow::OnCloseClicked);

    // The status label lies 8 pixels inside the result box's lower-right corner (MainWindow.ui);
    // the result's text keeps clear of it.
    m_ui->编辑框EX2->setCoveredArea(
        QRect(m_ui->编辑框EX2->mapFrom(m_ui->分组框EX2, m_ui->标签EX2->pos()), m_ui->标签EX2->size()));
}

MainWindow::~MainWindow() = default;

QString MainWindow::addressText() const {
    return m_ui->编辑框EX1->text();
}

void MainWindow::setAddressText(const QString& text) {
    m_ui->编辑框EX1->setText(text);
}

QString MainWindow::resultText() const {
    return m_ui->编辑框EX2->text();
}

void MainWindow::setResultText(const QString& text) {
    m_ui->编辑框EX2->setText(text);
}

QString MainWindow::statusText() const {
    return m_ui->标签EX2->text();
}

void MainWindow::setStatusText(const QString& text) {
    m_ui->标签EX2->setText(text);
}

void MainWindow::OnMainWindowCreated() {
    ShowInTaskbar(this);
}

// Any click in the address box empties it; the click position is ignored.
void MainWindow::OnAddressBoxEvent(int, int) {
    setAddressText(QString());
}

void MainWindow::OnParseClicked() {
    if (addressText().isEmpty()) {
        ShowNotice("先输入视频地址再开始解析吧！");
        return;
    }
    if (!addressText().contains(QLatin1String("http"), Qt::CaseSensitive)) {
        ShowNotice("请输入正确的视频地址！！");
        return;
    }
    // The status is set before the worker starts, so the user sees progress while the run is still
    // pending.
    setStatusText(QStringLiteral("正在获取视频地址"));
    StartResolveWorker(m_baseAddress, this);
}

void MainWindow::OnCloseClicked() {
    const int answer =
        SkinnedMessageBox(kMessageTitle, "你真的要关闭软件么？\r\n\r\n" + kMakerDomain + " 制作分享",
                          {"关闭软件", "手贱点错"}, MessagePicture());
    // A value of 1 is the "关闭软件" choice. m_processEnd is checked because setProcessEnd can store
    // an empty function.
    if (answer == 1 && m_processEnd) {
        m_processEnd();
    }
}

void MainWindow::OnCopyClicked() {
    CopyResultAddress(this);
}

void MainWindow::OnWatchClicked() {
    WatchResultAddress(this);
}

void MainWindow::OnDownloadClicked() {
    DownloadResultAddress(this);
}

} // namespace app
