#pragma once

// Downloading a file the user asked for: a save dialog proposes a file name taken from the
// address; once a target is chosen, a DownloadDialog transfers the file on a worker thread
// and shows progress, bytes, speed, time left and a Cancel button. A file is fetched with
// web::FileDownload; an HLS or DASH stream (known by the address's extension, or by the
// manifest FileDownload finds there) is saved as one video file with web::StreamDownload, its
// progress counted in media time. The windows never block the rest of the program: the save
// dialog is modal to its parent window only, the download dialog is not modal at all.

#include "web/FileDownload.h"
#include "web/StreamDownload.h"

#include <QDialog>
#include <QElapsedTimer>
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <utility>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// Offers the download of `address`: the save dialog, then the download dialog, both on top of
// `parent`. An empty address does nothing.
void StartSystemDownload(const std::string& address, QWidget* parent = nullptr);

class DownloadDialog : public QDialog {
    Q_OBJECT

public:
    DownloadDialog(std::string address, QString targetPath, QWidget* parent = nullptr);
    // Cancels a running transfer and waits for the worker to end.
    ~DownloadDialog() override;

    // Starts the transfer (once).
    void start();
    // Asks a running transfer to stop; the ".part" file stays for a later resume.
    void cancel();

    bool isRunning() const { return running; }
    bool isDone() const { return done; }
    // True once the address turned out to be a stream (saved as video).
    bool isStream() const { return streaming.load(); }
    const web::DownloadResult& result() const { return outcome; }
    // The file chosen, or once a stream is saved, the file it was saved as.
    QString targetPath() const { return target; }
    QString statusText() const;

    // "下载失败：服务器返回 HTTP 404" and the like: the line shown for a finished transfer.
    static QString OutcomeText(const web::DownloadResult& result);
    // "1.5 MB"
    static QString SizeText(std::int64_t bytes);

signals:
    void downloadFinished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void OnTick();
    void OnFinished(const web::DownloadResult& result);
    void ShowProgress(std::int64_t received, std::int64_t total, double speed);
    void ShowStreamProgress(double speed);

    std::string address;
    QString target;
    QLabel* fileLabel = nullptr;
    QLabel* bytesLabel = nullptr;
    QLabel* speedLabel = nullptr;
    QLabel* remainingLabel = nullptr;
    QLabel* statusLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QPushButton* cancelButton = nullptr;
    QTimer* ticker = nullptr;

    std::thread worker;
    std::atomic<bool> cancelRequested{false};
    // Written by the worker, read by the ticker.
    std::atomic<std::int64_t> received{0};
    std::atomic<std::int64_t> total{-1};
    std::atomic<std::int64_t> transferred{0}; // bytes of this run only, for the speed
    // A stream: media time saved and the whole duration, in microseconds.
    std::atomic<bool> streaming{false};
    std::atomic<std::int64_t> streamDone{0};
    std::atomic<std::int64_t> streamTotal{-1};
    QElapsedTimer clock;
    std::deque<std::pair<qint64, std::int64_t>> samples; // (ms, transferred)
    bool running = false;
    bool done = false;
    bool closeWhenDone = false;
    web::DownloadResult outcome;
};
