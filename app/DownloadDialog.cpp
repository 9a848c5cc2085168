/*
 * Downloads a user-chosen address into a file, showing a save dialog and then a progress window.
 * StartSystemDownload opens a non-blocking file chooser; choosing a file creates a self-deleting
 * DownloadDialog and starts it. start() runs download::Download on a std::thread whose callbacks
 * write only atomics. A 250 ms timer reads those atomics in OnTick to draw progress, speed and
 * time left, for bytes or, once a stream is found, for media time. The result reaches OnFinished
 * through PostToThreadOf; OnFinished joins the thread, shows the summary or the failure, emits
 * downloadFinished, and completes a close that was deferred while running.
 */
#include "app/DownloadDialog.h"

#include "app/ThreadHandOff.h"
#include "ui_DownloadDialog.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cerrno>

namespace app {

namespace {

// With the 3000 ms window below, speed is measured over about 13 samples spanning 3 s.
constexpr int kTickMilliseconds = 250;
constexpr qint64 kSpeedWindowMilliseconds = 3000;
// The widest a path or a name is shown before it is cut in the middle ("…"); the whole of it is
// the label's tool tip.
constexpr int kShownPathWidth = 390;
// Same rule as kShownPathWidth, for the title label.
constexpr int kShownTitleWidth = 330;

// Falls back to the home directory when there is no download location or it does not exist.
QString SaveDirectory() {
    QString directory = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (directory.isEmpty() || !QDir(directory).exists()) {
        directory = QDir::homePath();
    }
    return directory;
}

// "下载失败：<what>" with the technical detail, when there is one, in brackets after it.
QString Failure(const QString& what, const std::string& detail) {
    if (detail.empty()) {
        return QStringLiteral("下载失败：%1").arg(what);
    }
    return QStringLiteral("下载失败：%1（%2）").arg(what, QString::fromStdString(detail));
}

} // namespace

void StartSystemDownload(const std::string& address, QWidget* parent) {
    if (address.empty()) {
        return;
    }
    const QString proposed = QString::fromStdString(download::SaveFileName(address));
    auto* chooser = new QFileDialog(parent, QStringLiteral("保存文件"), SaveDirectory());
    chooser->setObjectName(QStringLiteral("downloadSaveDialog"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setAcceptMode(QFileDialog::AcceptSave);
    chooser->setFileMode(QFileDialog::AnyFile);
    chooser->selectFile(proposed);
    // The address is captured by copy because the caller's string may be gone when a file is
    // chosen. The chooser is the context, so the connection ends with it.
    QObject::connect(chooser, &QFileDialog::fileSelected, chooser, [address, parent](const QString& path) {
        auto* dialog = new DownloadDialog(address, path, parent);
        dialog->show();
        dialog->start();
    });
    // open() returns at once, unlike exec().
    chooser->open(); // modal to `parent` only
}

DownloadDialog::DownloadDialog(std::string address, QString targetPath, QWidget* parent)
    : kit::SkinnedWindow(parent), m_ui(std::make_unique<Ui::DownloadDialog>()), m_address(std::move(address)),
      m_target(std::move(targetPath)) {
    m_ui->setupUi(this);
    // A close while the transfer runs is deferred by closeEvent, so deletion waits for the worker.
    setAttribute(Qt::WA_DeleteOnClose);
    setBackgroundAlignment(Qt::AlignBottom); // the horizon of the picture, as in a message box
    const QString name = QFileInfo(m_target).fileName();
    setWindowTitle(QStringLiteral("下载 - %1").arg(name));
    const QFontMetrics titleMetrics(m_ui->titleLabel->font());
    m_ui->titleLabel->setText(
        titleMetrics.elidedText(QStringLiteral("下载 %1").arg(name), Qt::ElideMiddle, kShownTitleWidth));
    m_ui->fileLabel->setToolTip(QString::fromStdString(m_address));
    ShowTarget();
    m_ui->statusLabel->setText(QStringLiteral("正在连接…"));

    // Started only by start() and stopped by OnFinished.
    m_ticker = new QTimer(this);
    m_ticker->setInterval(kTickMilliseconds);
    connect(m_ticker, &QTimer::timeout, this, &DownloadDialog::OnTick);
    // The same button cancels while running and closes afterwards; OnFinished renames it.
    connect(m_ui->cancelButton, &QAbstractButton::clicked, this, [this] {
        if (m_running) {
            cancel();
        } else {
            close();
        }
    });
    connect(m_ui->openFolderButton, &QAbstractButton::clicked, this,
            [this] { QDesktopServices::openUrl(folderUrl()); });
    // Size -1 gives a busy bar and "--:--" before anything is known.
    ShowProgress(0, -1, 0);
    // As tall as the texts need at the window's width.
    setFixedHeight(std::max(minimumHeight(), heightForWidth(width())));
}

DownloadDialog::~DownloadDialog() {
    // The worker's download was handed this flag as options.cancel. After OnFinished has joined,
    // joinable() is false and nothing waits here.
    m_cancelRequested = true;
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

void DownloadDialog::start() {
    // One run per dialog: m_done blocks a second start after it finishes.
    if (m_running || m_done) {
        return;
    }
    m_running = true;
    // Reset so that the speed, the average and the time taken count this run only.
    m_clock.start();
    m_samples.clear();
    m_ticker->start();
    const QByteArray path = QFile::encodeName(m_target);
    // The worker copies the address and encoded path and writes only atomics through `this`, so it
    // never touches the widgets.
    m_worker = std::thread([this, url = m_address, path = path.toStdString()] {
        download::DownloadOptions options;
        options.cancel = &m_cancelRequested;
        // Previous cumulative count. m_transferred grows by the increase since the last call:
        // calls with 5000 then 8000 add 3000. The first call only sets it, and a count that goes
        // down adds nothing.
        std::int64_t last = -1;
        options.progress = [this, &last](std::int64_t now, std::int64_t size) {
            if (last >= 0 && now >= last) {
                m_transferred += now - last;
            }
            last = now;
            m_received = now;
            m_total = size;
        };
        // For streams the fetched byte count replaces m_transferred outright.
        options.streamProgress = [this](const download::StreamProgressInfo& progress) {
            m_streamDone = progress.doneMicroseconds;
            m_streamTotal = progress.totalMicroseconds;
            m_transferred = progress.bytesReceived;
        };
        // Once set, OnTick and OnFinished show media time instead of bytes.
        options.streamFound = [this] { m_streaming = true; };
        const download::DownloadResult result = download::Download(url, path, options);
        // The result is copied into the posted call; OnFinished joins the thread.
        PostToThreadOf(this, [this, result] { OnFinished(result); });
    });
}

void DownloadDialog::cancel() {
    // The button stays disabled until OnFinished re-enables it as the close button.
    if (m_running) {
        m_cancelRequested = true;
        m_ui->statusLabel->setText(QStringLiteral("正在取消…"));
        m_ui->cancelButton->setEnabled(false);
    }
}

QString DownloadDialog::statusText() const {
    return m_ui->statusLabel->text();
}

QUrl DownloadDialog::folderUrl() const {
    return QUrl::fromLocalFile(QFileInfo(m_target).absolutePath());
}

// NetworkError, and any status not listed, fall through to the generic network message after the
// switch.
QString DownloadDialog::OutcomeText(const download::DownloadResult& result) {
    switch (result.status) {
    case download::DownloadStatus::Ok:
        return QStringLiteral("下载完成");
    case download::DownloadStatus::Cancelled:
        return QStringLiteral("已取消下载");
    case download::DownloadStatus::HttpError:
        return QStringLiteral("下载失败：服务器返回 HTTP %1").arg(result.httpStatus);
    case download::DownloadStatus::WriteError:
        // Full disk or quota, then permission or read-only errors, get plain messages; any other
        // error number shows the detail text.
        if (result.systemError == ENOSPC || result.systemError == EDQUOT) {
            return QStringLiteral("下载失败：磁盘空间不足");
        }
        if (result.systemError == EACCES || result.systemError == EPERM || result.systemError == EROFS) {
            return QStringLiteral("下载失败：没有写入该位置的权限");
        }
        return Failure(QStringLiteral("无法写入文件"), result.error);
    case download::DownloadStatus::StreamManifest:
    case download::DownloadStatus::StreamError:
        return Failure(QStringLiteral("无法保存视频流"), result.error);
    case download::DownloadStatus::Protected:
        return QStringLiteral("无法保存：该视频受版权保护（已加密），不能下载");
    case download::DownloadStatus::NetworkError:
        break;
    }
    return Failure(QStringLiteral("网络错误"), result.error);
}

// 1536 gives "1.5 KB", 1048576 gives "1.0 MB". Units stop at TB, so 2^50 bytes gives "1024.0 TB".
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

// Negative values show as "0:00". 65 gives "1:05" and 3723 gives "1:02:03".
QString DownloadDialog::DurationText(std::int64_t seconds) {
    const QChar zero(u'0');
    seconds = std::max<std::int64_t>(seconds, 0);
    if (seconds >= 3600) {
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, zero)
            .arg(seconds % 60, 2, 10, zero);
    }
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, zero);
}

// The event is ignored and the window hidden; OnFinished calls close() again, which is accepted
// because m_running is then false.
void DownloadDialog::closeEvent(QCloseEvent* event) {
    if (m_running) {
        // The worker must end before the dialog goes: stop it, and close once it has.
        cancel();
        m_closeWhenDone = true;
        hide();
        event->ignore();
        return;
    }
    event->accept();
}

void DownloadDialog::OnTick() {
    const qint64 now = m_clock.elapsed();
    const std::int64_t bytes = m_transferred.load();
    m_samples.emplace_back(now, bytes);
    // Drops samples older than the window but always keeps two, so a stalled transfer still has a
    // baseline.
    while (m_samples.size() > 2 && now - m_samples.front().first > kSpeedWindowMilliseconds) {
        m_samples.pop_front();
    }
    double speed = 0;
    // Bytes gained since the oldest sample per second: 600000 bytes over 3000 ms is 200000 B/s,
    // shown as "195.3 KB/s".
    if (m_samples.size() >= 2 && now > m_samples.front().first) {
        speed = static_cast<double>(bytes - m_samples.front().second) * 1000.0 /
                static_cast<double>(now - m_samples.front().first);
    }
    if (m_streaming) {
        ShowStreamProgress(speed);
    } else {
        ShowProgress(m_received.load(), m_total.load(), speed);
    }
    // Left alone after a cancel, so the cancelling text stays visible.
    if (!m_cancelRequested) {
        m_ui->statusLabel->setText(QStringLiteral("正在下载…"));
    }
}

void DownloadDialog::ShowProgress(std::int64_t bytes, std::int64_t size, double speed) {
    if (size > 0) {
        m_ui->progressBar->setRange(0, 1000);
        // Per mille, so 512 of 2048 gives 250; the clamp covers a count past the reported size.
        m_ui->progressBar->setValue(static_cast<int>(std::clamp<std::int64_t>(bytes * 1000 / size, 0, 1000)));
        m_ui->bytesLabel->setText(QStringLiteral("已下载 %1 / %2").arg(SizeText(bytes), SizeText(size)));
    } else {
        m_ui->progressBar->setRange(0, 0); // size unknown: a busy bar
        m_ui->bytesLabel->setText(QStringLiteral("已下载 %1").arg(SizeText(bytes)));
    }
    m_ui->speedLabel->setText(QStringLiteral("速度 %1/s").arg(SizeText(static_cast<std::int64_t>(speed))));
    if (size > 0 && speed >= 1.0 && bytes <= size) {
        // +0.999 rounds up to whole seconds: 1000 bytes left at 300 B/s is 3.33, shown as 4 s. The
        // bytes <= size test keeps the remaining amount from going negative.
        const auto seconds = static_cast<std::int64_t>(static_cast<double>(size - bytes) / speed + 0.999);
        m_ui->remainingLabel->setText(QStringLiteral("剩余时间 %1").arg(DurationText(seconds)));
    } else {
        m_ui->remainingLabel->setText(QStringLiteral("剩余时间 --:--"));
    }
}

// A stream's progress in media time: saved so far of the whole, the bytes fetched, the speed,
// and the time left at the pace so far.
void DownloadDialog::ShowStreamProgress(double speed) {
    const std::int64_t done = m_streamDone.load();
    const std::int64_t whole = m_streamTotal.load();
    const QString fetched = SizeText(m_transferred.load());
    if (whole > 0) {
        m_ui->progressBar->setRange(0, 1000);
        // Media time is held in microseconds, hence the division by 1e6 for display.
        m_ui->progressBar->setValue(static_cast<int>(std::clamp<std::int64_t>(done * 1000 / whole, 0, 1000)));
        m_ui->bytesLabel->setText(
            QStringLiteral("已下载 %1 / %2（%3）")
                .arg(DurationText(done / 1'000'000), DurationText(whole / 1'000'000), fetched));
    } else {
        m_ui->progressBar->setRange(0, 0);
        m_ui->bytesLabel->setText(QStringLiteral("已下载 %1").arg(fetched));
    }
    m_ui->speedLabel->setText(QStringLiteral("速度 %1/s").arg(SizeText(static_cast<std::int64_t>(speed))));
    const qint64 elapsed = m_clock.elapsed();
    if (whole > 0 && done > 0 && done <= whole && elapsed > 0) {
        // Extrapolates the pace so far: 30 s elapsed with 60 of 240 media seconds saved gives 30 ×
        // 180 / 60 = 90 s.
        const double seconds = static_cast<double>(elapsed) / 1000.0 * static_cast<double>(whole - done) /
                               static_cast<double>(done);
        m_ui->remainingLabel->setText(
            QStringLiteral("剩余时间 %1").arg(DurationText(static_cast<std::int64_t>(seconds + 0.999))));
    } else {
        m_ui->remainingLabel->setText(QStringLiteral("剩余时间 --:--"));
    }
}

// A finished transfer: the size of the file, the average speed of this run, the time it took.
void DownloadDialog::ShowSummary(std::int64_t size) {
    const qint64 elapsed = m_clock.elapsed();
    const std::int64_t fetched = m_transferred.load();
    // Averaged over the whole run; a zero elapsed time shows the byte count itself.
    const auto average =
        elapsed > 0
            ? static_cast<std::int64_t>(static_cast<double>(fetched) * 1000.0 / static_cast<double>(elapsed))
            : fetched;
    m_ui->bytesLabel->setText(QStringLiteral("大小 %1").arg(SizeText(size)));
    m_ui->speedLabel->setText(QStringLiteral("平均速度 %1/s").arg(SizeText(average)));
    // Whole seconds, a started one counted: a transfer of a moment took "0:01", not "0:00".
    m_ui->remainingLabel->setText(QStringLiteral("用时 %1").arg(DurationText((elapsed + 999) / 1000)));
}

void DownloadDialog::ShowTarget() {
    const QString path = QDir::toNativeSeparators(m_target);
    const QFontMetrics metrics(m_ui->fileLabel->font());
    m_ui->fileLabel->setText(
        metrics.elidedText(QStringLiteral("保存到：%1").arg(path), Qt::ElideMiddle, kShownPathWidth));
    m_ui->fileLabel->setToolTip(path);
}

void DownloadDialog::OnFinished(const download::DownloadResult& result) {
    // The worker's last step is posting this call, so the join waits only for it to return.
    if (m_worker.joinable()) {
        m_worker.join();
    }
    m_ticker->stop();
    m_running = false;
    m_done = true;
    // Kept for result().
    m_outcome = result;
    if (result.status == download::DownloadStatus::Ok) {
        if (!result.savedPath.empty()) {
            // A stream is saved under the extension of its container.
            m_target = QFile::decodeName(QByteArray::fromStdString(result.savedPath));
            ShowTarget();
        }
        m_ui->progressBar->setRange(0, 1000);
        m_ui->progressBar->setValue(1000);
        // The size is read from the finished file on disk.
        ShowSummary(QFileInfo(m_target).size());
        m_ui->openFolderButton->show();
    } else {
        if (m_streaming) {
            ShowStreamProgress(0);
        } else {
            ShowProgress(m_received.load(), m_total.load(), 0);
        }
        // A maximum of 0 is the busy bar of an unknown size.
        if (m_ui->progressBar->maximum() == 0) {
            m_ui->progressBar->setRange(0, 1000); // no busy bar after the end
            m_ui->progressBar->setValue(0);
        }
        // Nothing is moving any more: no speed, no time left.
        m_ui->speedLabel->clear();
        m_ui->remainingLabel->clear();
    }
    m_ui->statusLabel->setText(OutcomeText(result));
    m_ui->cancelButton->setText(QStringLiteral("关闭"));
    m_ui->cancelButton->setEnabled(true);
    // The new texts may wrap differently, so the height is recomputed.
    setFixedHeight(std::max(minimumHeight(), heightForWidth(width())));
    emit downloadFinished();
    // Completes a close that closeEvent deferred while the transfer ran.
    if (m_closeWhenDone) {
        close();
    }
}

} // namespace app
