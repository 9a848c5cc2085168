#include "app/MainWindow.h"

#include "app/MessageBox.h"
#include "app/Program.h"
#include "app/ResolveWorker.h"
#include "app/ResultActions.h"
#include "app/ServiceContract.h"
#include "ui_MainWindow.h"

#include <QIcon>

namespace {

// The maker's site, named in the close confirmation's credit line.
const std::string MakerDomain = "video-resolver.example";

} // namespace

MainWindow::MainWindow() : MainWindow(ServiceBaseAddress) {}

MainWindow::MainWindow(std::string serviceBaseAddress, QWidget* parent)
    : kit::SkinnedWindow(parent), ui(std::make_unique<Ui::MainWindow>()),
      baseAddress(std::move(serviceBaseAddress)), processEnd(&EndProcess) {
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/assets/app_icon.png")));
    ui->按钮EX5->setAccessibleName(QStringLiteral("关闭软件"));

    connect(this, &kit::SkinnedWindow::created, this, &MainWindow::OnMainWindowCreated);
    connect(ui->编辑框EX1, &kit::EditBox::clicked, this, &MainWindow::OnAddressBoxEvent);
    // Enter in the address box does what the Parse button does.
    connect(ui->编辑框EX1, &kit::EditBox::returnPressed, this, &MainWindow::OnParseClicked);
    connect(ui->按钮EX1, &QAbstractButton::clicked, this, &MainWindow::OnParseClicked);
    connect(ui->按钮EX2, &QAbstractButton::clicked, this, &MainWindow::OnCopyClicked);
    connect(ui->按钮EX3, &QAbstractButton::clicked, this, &MainWindow::OnWatchClicked);
    connect(ui->按钮EX4, &QAbstractButton::clicked, this, &MainWindow::OnDownloadClicked);
    connect(ui->按钮EX5, &QAbstractButton::clicked, this, &MainWindow::OnCloseClicked);

    // The status label lies 8 pixels inside the result box's lower-right corner (MainWindow.ui);
    // the result's text keeps clear of it.
    ui->编辑框EX2->setCoveredArea(
        QRect(ui->编辑框EX2->mapFrom(ui->分组框EX2, ui->标签EX2->pos()), ui->标签EX2->size()));
}

MainWindow::~MainWindow() = default;

QString MainWindow::addressText() const {
    return ui->编辑框EX1->text();
}

void MainWindow::setAddressText(const QString& text) {
    ui->编辑框EX1->setText(text);
}

QString MainWindow::resultText() const {
    return ui->编辑框EX2->text();
}

void MainWindow::setResultText(const QString& text) {
    ui->编辑框EX2->setText(text);
}

QString MainWindow::statusText() const {
    return ui->标签EX2->text();
}

void MainWindow::setStatusText(const QString& text) {
    ui->标签EX2->setText(text);
}

void MainWindow::OnMainWindowCreated() {
    ShowInTaskbar(this);
}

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
    setStatusText(QStringLiteral("正在获取视频地址"));
    StartResolveWorker(baseAddress, this);
}

void MainWindow::OnCloseClicked() {
    const int answer =
        SkinnedMessageBox(MessageTitle, "你真的要关闭软件么？\r\n\r\n" + MakerDomain + " 制作分享",
                          {"关闭软件", "手贱点错"}, MessagePicture());
    if (answer == 1 && processEnd) {
        processEnd();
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
