#pragma once

// Downloading a file the user asked for: a save dialog proposes a file name taken from the
// address; once a target is chosen, a DownloadDialog transfers the file on a worker thread
// and shows progress, bytes, speed, time left and a Cancel button; once finished, the size, the
// average speed, the time taken, and for a saved file a button that opens its folder.
// download::Download() decides what the address names: a file, or an HLS or DASH stream saved as
// one video file, whose progress is counted in media time. The windows never block the rest of
// the program: the save dialog is modal to its parent window only, the download dialog is not
// modal at all.
//
// The dialog is a skinned window (DownloadDialog.ui). Found by tests: objectName
// "downloadDialog"; labels "fileLabel", "bytesLabel", "speedLabel", "remainingLabel" (time left,
// then time taken), "statusLabel"; "progressBar"; buttons "cancelButton" (取消, then 关闭) and
// "openFolderButton" (打开文件夹).

#include "app/kit/SkinnedWindow.h"
#include "download/Download.h"

#include <QElapsedTimer>
#include <QUrl>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <utility>

class QTimer;

namespace app {

namespace Ui {
class DownloadDialog;
}

// Offers the download of `address`: the save dialog, then the download dialog, both on top of
// `parent`. An empty address does nothing.
void StartSystemDownload(const std::string& address, QWidget* parent = nullptr);

class DownloadDialog : public kit::SkinnedWindow {
    Q_OBJECT

public:
    DownloadDialog(std::string address, QString targetPath, QWidget* parent = nullptr);
    // Cancels a running transfer and waits for the worker to end.
    ~DownloadDialog() override;

    // Starts the transfer (once).
    void start();
    // Asks a running transfer to stop; the ".part" file stays for a later resume.
    void cancel();

    bool isRunning() const { return m_running; }
    bool isDone() const { return m_done; }
    // True once the address turned out to be a stream (saved as video).
    bool isStream() const { return m_streaming.load(); }
    const download::DownloadResult& result() const { return m_outcome; }
    // The file chosen, or once a stream is saved, the file it was saved as.
    QString targetPath() const { return m_target; }
    QString statusText() const;
    // The folder of the saved file, as handed to the desktop by the 打开文件夹 button.
    QUrl folderUrl() const;

    // "下载失败：服务器返回 HTTP 404" and the like: the line shown for a finished transfer, in
    // Chinese; libcurl's, FFmpeg's or the system's words only in brackets after it.
    static QString OutcomeText(const download::DownloadResult& result);
    // "1.5 MB"
    static QString SizeText(std::int64_t bytes);
    // "0:05", "12:34", "1:02:03": every time the dialog shows.
    static QString DurationText(std::int64_t seconds);

signals:
    void downloadFinished();

protected:
    // Also reached by Escape and the close control: a running transfer is cancelled first.
    void closeEvent(QCloseEvent* event) override;

private:
    void OnTick();
    void OnFinished(const download::DownloadResult& result);
    void ShowProgress(std::int64_t bytes, std::int64_t size, double speed);
    void ShowStreamProgress(double speed);
    void ShowSummary(std::int64_t size);
    void ShowTarget();

    std::unique_ptr<Ui::DownloadDialog> m_ui;
    std::string m_address;
    QString m_target;
    QTimer* m_ticker = nullptr;

    std::thread m_worker;
    std::atomic<bool> m_cancelRequested{false};
    // Written by the worker, read by the ticker.
    std::atomic<std::int64_t> m_received{0};
    std::atomic<std::int64_t> m_total{-1};
    std::atomic<std::int64_t> m_transferred{0}; // bytes of this run only, for the speed
    // A stream: media time saved and the whole duration, in microseconds.
    std::atomic<bool> m_streaming{false};
    std::atomic<std::int64_t> m_streamDone{0};
    std::atomic<std::int64_t> m_streamTotal{-1};
    QElapsedTimer m_clock;
    std::deque<std::pair<qint64, std::int64_t>> m_samples; // (ms, transferred)
    bool m_running = false;
    bool m_done = false;
    bool m_closeWhenDone = false;
    download::DownloadResult m_outcome;
};

} // namespace app
