#include "app/DownloadDialog.h"

#include "app/ThreadHandOff.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cerrno>

namespace {

constexpr int TickMilliseconds = 250;
constexpr qint64 SpeedWindowMilliseconds = 3000;

QString DurationText(qint64 seconds) {
    const QChar zero(u'0');
    if (seconds >= 3600) {
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, zero)
            .arg(seconds % 60, 2, 10, zero);
    }
    return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, zero).arg(seconds % 60, 2, 10, zero);
}

QString SaveDirectory() {
    QString directory = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (directory.isEmpty() || !QDir(directory).exists()) {
        directory = QDir::homePath();
    }
    return directory;
}

} // namespace

void StartSystemDownload(const std::string& address, QWidget* parent) {
    if (address.empty()) {
        return;
    }
    std::string name = web::ProposedFileName(address);
    if (web::StreamKindOfAddress(address) != web::StreamKind::None) {
        name = web::WithMediaExtension(name, ".mp4"); // a stream is saved as video
    }
    const QString proposed = QString::fromStdString(name);
    auto* chooser = new QFileDialog(parent, QStringLiteral("保存文件"), SaveDirectory());
    chooser->setObjectName(QStringLiteral("downloadSaveDialog"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setAcceptMode(QFileDialog::AcceptSave);
    chooser->setFileMode(QFileDialog::AnyFile);
    chooser->selectFile(proposed);
    QObject::connect(chooser, &QFileDialog::fileSelected, chooser, [address, parent](const QString& path) {
        auto* dialog = new DownloadDialog(address, path, parent);
        dialog->show();
        dialog->start();
    });
    chooser->open(); // modal to `parent` only
}

DownloadDialog::DownloadDialog(std::string address, QString targetPath, QWidget* parent)
    : QDialog(parent, Qt::Window), address(std::move(address)), target(std::move(targetPath)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("downloadDialog"));
    const QString name = QFileInfo(target).fileName();
    setWindowTitle(QStringLiteral("下载 - %1").arg(name));

    fileLabel = new QLabel(QStringLiteral("保存到：%1").arg(QDir::toNativeSeparators(target)), this);
    fileLabel->setObjectName(QStringLiteral("fileLabel"));
    fileLabel->setWordWrap(true);
    fileLabel->setToolTip(QString::fromStdString(this->address));
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setRange(0, 0);
    bytesLabel = new QLabel(this);
    bytesLabel->setObjectName(QStringLiteral("bytesLabel"));
    speedLabel = new QLabel(this);
    speedLabel->setObjectName(QStringLiteral("speedLabel"));
    remainingLabel = new QLabel(this);
    remainingLabel->setObjectName(QStringLiteral("remainingLabel"));
    statusLabel = new QLabel(QStringLiteral("正在连接…"), this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setWordWrap(true);
    cancelButton = new QPushButton(QStringLiteral("取消"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));

    auto* figures = new QHBoxLayout;
    figures->addWidget(bytesLabel, 1);
    figures->addWidget(speedLabel);
    figures->addSpacing(12);
    figures->addWidget(remainingLabel);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(statusLabel, 1);
    buttons->addWidget(cancelButton, 0, Qt::AlignBottom);
    auto* column = new QVBoxLayout(this);
    column->addWidget(fileLabel);
    column->addWidget(progressBar);
    column->addLayout(figures);
    column->addLayout(buttons);
    resize(440, sizeHint().height());

    ticker = new QTimer(this);
    ticker->setInterval(TickMilliseconds);
    connect(ticker, &QTimer::timeout, this, &DownloadDialog::OnTick);
    connect(cancelButton, &QPushButton::clicked, this, [this] {
        if (running) {
            cancel();
        } else {
            close();
        }
    });
    ShowProgress(0, -1, 0);
}

DownloadDialog::~DownloadDialog() {
    cancelRequested = true;
    if (worker.joinable()) {
        worker.join();
    }
}

void DownloadDialog::start() {
    if (running || done) {
        return;
    }
    running = true;
    clock.start();
    samples.clear();
    ticker->start();
    const QByteArray path = QFile::encodeName(target);
    worker = std::thread([this, url = address, path = path.toStdString()] {
        web::DownloadOptions options;
        options.cancel = &cancelRequested;
        std::int64_t last = -1;
        options.progress = [this, &last](std::int64_t now, std::int64_t size) {
            if (last >= 0 && now >= last) {
                transferred += now - last;
            }
            last = now;
            received = now;
            total = size;
        };
        options.streamProgress = [this](const web::StreamProgressInfo& progress) {
            streamDone = progress.doneMicroseconds;
            streamTotal = progress.totalMicroseconds;
            transferred = progress.bytesReceived;
        };
        web::DownloadResult result;
        if (web::StreamKindOfAddress(url) != web::StreamKind::None) {
            streaming = true;
            result = web::StreamDownload(url, path, options);
        } else {
            result = web::FileDownload(url, path, options);
            if (result.status == web::DownloadStatus::StreamManifest) {
                // The address serves a manifest: the stream behind it is what the user wants.
                streaming = true;
                result = web::StreamDownload(url, path, options);
            }
        }
        PostToThreadOf(this, [this, result] { OnFinished(result); });
    });
}

void DownloadDialog::cancel() {
    if (running) {
        cancelRequested = true;
        statusLabel->setText(QStringLiteral("正在取消…"));
        cancelButton->setEnabled(false);
    }
}

QString DownloadDialog::statusText() const {
    return statusLabel->text();
}

QString DownloadDialog::OutcomeText(const web::DownloadResult& result) {
    switch (result.status) {
    case web::DownloadStatus::Ok:
        return QStringLiteral("下载完成");
    case web::DownloadStatus::Cancelled:
        return QStringLiteral("已取消下载");
    case web::DownloadStatus::HttpError:
        return QStringLiteral("下载失败：服务器返回 HTTP %1").arg(result.httpStatus);
    case web::DownloadStatus::WriteError:
        if (result.systemError == ENOSPC || result.systemError == EDQUOT) {
            return QStringLiteral("下载失败：磁盘空间不足");
        }
        if (result.systemError == EACCES || result.systemError == EPERM || result.systemError == EROFS) {
            return QStringLiteral("下载失败：没有写入该位置的权限");
        }
        return QStringLiteral("下载失败：无法写入文件（%1）").arg(QString::fromStdString(result.error));
    case web::DownloadStatus::StreamManifest:
    case web::DownloadStatus::StreamError:
        return QStringLiteral("下载失败：无法保存视频流（%1）").arg(QString::fromStdString(result.error));
    case web::DownloadStatus::NetworkError:
        break;
    }
    return QStringLiteral("下载失败：网络错误（%1）").arg(QString::fromStdString(result.error));
}

QString DownloadDialog::SizeText(std::int64_t bytes) {
    if (bytes < 1024) {
        return QStringLiteral("%1 B").arg(bytes);
    }
    const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

void DownloadDialog::closeEvent(QCloseEvent* event) {
    if (running) {
        // The worker must end before the dialog goes: stop it, and close once it has.
        cancel();
        closeWhenDone = true;
        hide();
        event->ignore();
        return;
    }
    event->accept();
}

void DownloadDialog::OnTick() {
    const qint64 now = clock.elapsed();
    const std::int64_t bytes = transferred.load();
    samples.emplace_back(now, bytes);
    while (samples.size() > 2 && now - samples.front().first > SpeedWindowMilliseconds) {
        samples.pop_front();
    }
    double speed = 0;
    if (samples.size() >= 2 && now > samples.front().first) {
        speed = static_cast<double>(bytes - samples.front().second) * 1000.0 /
                static_cast<double>(now - samples.front().first);
    }
    if (streaming) {
        ShowStreamProgress(speed);
    } else {
        ShowProgress(received.load(), total.load(), speed);
    }
    if (!cancelRequested) {
        statusLabel->setText(QStringLiteral("正在下载…"));
    }
}

void DownloadDialog::ShowProgress(std::int64_t bytes, std::int64_t size, double speed) {
    if (size > 0) {
        progressBar->setRange(0, 1000);
        progressBar->setValue(static_cast<int>(std::clamp<std::int64_t>(bytes * 1000 / size, 0, 1000)));
        bytesLabel->setText(QStringLiteral("已下载 %1 / %2").arg(SizeText(bytes), SizeText(size)));
    } else {
        progressBar->setRange(0, 0); // size unknown: a busy bar
        bytesLabel->setText(QStringLiteral("已下载 %1").arg(SizeText(bytes)));
    }
    speedLabel->setText(QStringLiteral("速度 %1/s").arg(SizeText(static_cast<std::int64_t>(speed))));
    if (size > 0 && speed >= 1.0 && bytes <= size) {
        const auto seconds = static_cast<qint64>(static_cast<double>(size - bytes) / speed + 0.999);
        remainingLabel->setText(QStringLiteral("剩余时间 %1").arg(DurationText(seconds)));
    } else {
        remainingLabel->setText(QStringLiteral("剩余时间 --:--"));
    }
}

// A stream's progress in media time: saved so far of the whole, the bytes fetched, the speed,
// and the time left at the pace so far.
void DownloadDialog::ShowStreamProgress(double speed) {
    const std::int64_t done = streamDone.load();
    const std::int64_t whole = streamTotal.load();
    const QString fetched = SizeText(transferred.load());
    if (whole > 0) {
        progressBar->setRange(0, 1000);
        progressBar->setValue(static_cast<int>(std::clamp<std::int64_t>(done * 1000 / whole, 0, 1000)));
        bytesLabel->setText(
            QStringLiteral("已下载 %1 / %2（%3）")
                .arg(DurationText(done / 1'000'000), DurationText(whole / 1'000'000), fetched));
    } else {
        progressBar->setRange(0, 0);
        bytesLabel->setText(QStringLiteral("已下载 %1").arg(fetched));
    }
    speedLabel->setText(QStringLiteral("速度 %1/s").arg(SizeText(static_cast<std::int64_t>(speed))));
    const qint64 elapsed = clock.elapsed();
    if (whole > 0 && done > 0 && done <= whole && elapsed > 0) {
        const double seconds = static_cast<double>(elapsed) / 1000.0 * static_cast<double>(whole - done) /
                               static_cast<double>(done);
        remainingLabel->setText(
            QStringLiteral("剩余时间 %1").arg(DurationText(static_cast<qint64>(seconds + 0.999))));
    } else {
        remainingLabel->setText(QStringLiteral("剩余时间 --:--"));
    }
}

void DownloadDialog::OnFinished(const web::DownloadResult& result) {
    if (worker.joinable()) {
        worker.join();
    }
    ticker->stop();
    running = false;
    done = true;
    outcome = result;
    const std::int64_t bytes = streaming ? transferred.load() : received.load();
    if (result.status == web::DownloadStatus::Ok) {
        if (!result.savedPath.empty()) {
            // A stream is saved under the extension of its container.
            target = QFile::decodeName(QByteArray::fromStdString(result.savedPath));
            fileLabel->setText(QStringLiteral("保存到：%1").arg(QDir::toNativeSeparators(target)));
        }
        progressBar->setRange(0, 1000);
        progressBar->setValue(1000);
        bytesLabel->setText(QStringLiteral("已下载 %1").arg(SizeText(bytes)));
        remainingLabel->setText(QStringLiteral("剩余时间 0:00"));
    } else if (streaming) {
        ShowStreamProgress(0);
        if (progressBar->maximum() == 0) {
            progressBar->setRange(0, 1000);
            progressBar->setValue(0);
        }
    } else {
        ShowProgress(bytes, total.load(), 0);
        if (progressBar->maximum() == 0) {
            progressBar->setRange(0, 1000); // no busy bar after the end
            progressBar->setValue(0);
        }
    }
    statusLabel->setText(OutcomeText(result));
    cancelButton->setText(QStringLiteral("关闭"));
    cancelButton->setEnabled(true);
    emit downloadFinished();
    if (closeWhenDone) {
        close();
    }
}
