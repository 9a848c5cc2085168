// The download: save dialog, then the download dialog transferring from a loopback server into
// a temporary directory, driven as a user would (choose a file, accept, cancel).

#include "app/DownloadDialog.h"
#include "app/MainWindow.h"
#include "app/kit/Controls.h"
#include "support/FixtureServer.h"
#include "support/NginxServer.h"
#include "support/SmallFilesystem.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <optional>
#include <sys/mount.h>
#include <unistd.h>

using app::DownloadDialog;
using app::MainWindow;
using app::StartSystemDownload;
using fixture::FixtureServer;
using fixture::ReceivedRequest;
using fixture::Reply;

namespace {

// Milliseconds that each QTRY wait gives a transfer to finish or to show its first progress.
constexpr int kTransferTimeout = 15000;
// Body bytes that the /stall/ route sends before it goes silent (65536); the cancel and close
// tests expect the label to read 64.0 KB and the .part to hold exactly this many bytes.
constexpr std::size_t kStallAfter = std::size_t{64} * 1024;

// A directory on a full disk (a tmpfs of 256 KiB that main() mounts in a mount namespace of this
// process's own); empty where the system allows no such namespace.
QString& SmallDiskDirectory() {
    // Function-local statics, so main() can fill them before QApplication and the test object
    // exist; empty means no small disk, and finishedTransfers skips its full-disk row.
    static QString directory;
    return directory;
}
QString& SmallDiskUnavailable() {
    // The reason that main() recorded when mkdtemp or the mount failed, repeated in the skip
    // message.
    static QString why;
    return why;
}

// What ffprobe says the streams of `file` are ("video", "audio").
QStringList StreamTypes(const QString& file) {
    // With csv=p=0, ffprobe prints one codec_type per line, so splitting on newlines gives e.g.
    // {"video","audio"}; a probe that produces no output gives an empty list, which fails the
    // comparison.
    QProcess probe;
    probe.start(QStringLiteral(VR_FFPROBE),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=codec_type"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                 file});
    probe.waitForFinished(30000);
    return QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Deterministic bytes from a linear congruential generator seeded with 12345, keeping the top byte
// of each state: equal sizes give identical data, so finishedTransfers_data can rebuild the head
// of m_content, and a misplaced range shows up as a mismatch.
QByteArray Content(int size) {
    QByteArray data(size, '\0');
    quint32 state = 12345;
    for (char& c : data) {
        state = state * 1664525u + 1013904223u;
        c = char(state >> 24);
    }
    return data;
}

QByteArray ReadAll(const QString& path) {
    // Empty when the file cannot be opened, so a missing target compares unequal to any non-empty
    // expectation.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Write(const QString& path, const QByteArray& data) {
    // QVERIFY and QCOMPARE return from this helper only; the calling test goes on after a failed
    // write.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
}

// The words of a finished transfer's line outside the brackets that carry the technical detail
// (libcurl's, FFmpeg's or the system's): the user's language, apart from "HTTP" and its code.
bool IsChineseOutsideBrackets(const QString& line) {
    // The cut is made at the first full-width opening bracket, and only when the line ends with
    // the full-width closing one. Example: "下载失败：服务器返回 HTTP 404" has no brackets, loses "HTTP",
    // keeps no Latin letter and has Han characters, so it passes; digits are allowed.
    QString words = line;
    const qsizetype open = words.indexOf(QStringLiteral("（"));
    if (open >= 0 && words.endsWith(QStringLiteral("）"))) {
        words.truncate(open);
    }
    words.remove(QStringLiteral("HTTP"));
    return !words.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))) &&
           words.contains(QRegularExpression(QStringLiteral("\\p{Han}")));
}

// Receives what the dialog hands to the desktop to open (QDesktopServices' handler for "file").
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    // Q_INVOKABLE because setUrlHandler calls it by the name "open"; it records the URL instead of
    // launching anything.
    Q_INVOKABLE void open(const QUrl& url) { urls.append(url); }
    QList<QUrl> urls;
};

// The rfind at 0 is a prefix test, and stoull stops at the dash, so "bytes=1000000-" gives
// 1000000; no header or another unit gives nullopt, which finishedTransfers expects for a download
// without a .part.
std::optional<std::size_t> RangeStart(const ReceivedRequest& request) {
    const auto range = request.Header("Range");
    if (!range || range->rfind("bytes=", 0) != 0) {
        return std::nullopt;
    }
    return std::stoull(range->substr(6));
}

} // namespace

// The fixture server, the nginx site and the main window live for the whole case; init() gives
// each test a fresh temporary directory for its targets.
class DownloadDialogTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void emptyAddressDoesNothing();
    void savesUnderTheProposedName();
    void finishedTransfers_data();
    void finishedTransfers();
    void cancelKeepsPartAndTarget();
    void closingDuringTransferCancelsIt_data();
    void closingDuringTransferCancelsIt();
    void timesReadAlike_data();
    void timesReadAlike();
    void existingFileIsReplacedOnlyWhenConfirmed_data();
    void existingFileIsReplacedOnlyWhenConfirmed();
    void streamIsSavedAsVideo_data();
    void streamIsSavedAsVideo();
    void streamShowsItsDurationAndCancels();
    void cleanupTestCase();

private:
    // StartSystemDownload, then the save dialog answered with `target`; the question whether to
    // replace an existing file is answered with `replace` and counted in `asked`. Returns the
    // download dialog it opened.
    DownloadDialog* Download(const QString& address, const QString& target, QString* proposed = nullptr,
                             bool replace = true, int* asked = nullptr);

    QString NginxUrl(const QString& path) const {
        return QString::fromStdString(m_nginx->Url(path.toStdString()));
    }

    // The 3146049 bytes (3 MiB plus 321) that every route of m_server serves.
    QByteArray m_content;
    std::optional<FixtureServer> m_server;
    // An HLS stream made by ffmpeg (4 s, two variants), served by nginx, also slowly under /slow/.
    std::unique_ptr<QTemporaryDir> m_site;
    std::unique_ptr<fixture::NginxServer> m_nginx;
    // Parent of every save dialog and download dialog; cleanup finds the leftover download dialogs
    // among its children.
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void DownloadDialogTests::initTestCase() {
    m_content = Content(3 * 1024 * 1024 + 321);
    m_server.emplace();
    const std::string body(m_content.constData(), std::size_t(m_content.size()));
    // Like a static file server: an entity tag, ranges of the same file answered with 206.
    m_server->Handle("/ranged/", [body](const ReceivedRequest& request, Reply& reply) {
        // The reply is 206 with the tail from the requested start only when that start lies inside
        // the body and any If-Range names the current tag; otherwise the whole body goes out with
        // 200. Example: Range bytes=1000000- gets Content-Range bytes 1000000-3146048/3146049.
        const auto start = RangeStart(request);
        const auto ifRange = request.Header("If-Range");
        if (start && *start < body.size() && (!ifRange || *ifRange == "\"v1\"")) {
            reply.SendResponse(
                206,
                {{"ETag", "\"v1\""},
                 {"Content-Range", "bytes " + std::to_string(*start) + "-" + std::to_string(body.size() - 1) +
                                       "/" + std::to_string(body.size())}},
                body.substr(*start));
            return;
        }
        reply.SendResponse(200, {{"ETag", "\"v1\""}}, body);
    });
    // A server that knows nothing of ranges.
    m_server->Handle("/plain/",
                     [body](const ReceivedRequest&, Reply& reply) { reply.SendResponse(200, {}, body); });
    // Sends the start of the body, then nothing for a long time.
    m_server->Handle("/stall/", [body](const ReceivedRequest&, Reply& reply) {
        // The full response is built only to measure its header. Then the header plus the first
        // kStallAfter body bytes are sent, and the connection is held for 30 s, longer than
        // kTransferTimeout, so the transfer is still running when the test acts.
        const std::string response = FixtureServer::Response(200, {}, body);
        const std::size_t head = response.size() - body.size();
        reply.Send(std::string_view(response).substr(0, head + kStallAfter));
        reply.Stall(30000);
    });
    // Shown and exposed before any test, because the save dialog is window-modal to it.
    m_mainWindow = std::make_unique<MainWindow>();
    m_mainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_mainWindow.get()));

    m_site = std::make_unique<QTemporaryDir>();
    QVERIFY(m_site->isValid());
    const QString hls = m_site->filePath(QStringLiteral("hls"));
    QVERIFY(QDir().mkpath(hls));
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    // Two 4 s test inputs, a test picture and a 440 Hz tone, become two HLS variants: 320x240 at
    // 400k and 160x120 at 150k, each with the audio. They are cut into 1 s segments under hls/v0
    // and hls/v1, and master.m3u8 lists both. -g 25 at 25 fps gives a keyframe each second, so the
    // segments can cut there.
    ffmpeg.start(QStringLiteral(VR_FFMPEG), {"-hide_banner",
                                             "-loglevel",
                                             "error",
                                             "-f",
                                             "lavfi",
                                             "-i",
                                             "testsrc=size=320x240:rate=25:duration=4",
                                             "-f",
                                             "lavfi",
                                             "-i",
                                             "sine=frequency=440:duration=4",
                                             "-filter_complex",
                                             "[0:v]split=2[a][b];[b]scale=160:120[bs]",
                                             "-map",
                                             "[a]",
                                             "-map",
                                             "1:a",
                                             "-map",
                                             "[bs]",
                                             "-map",
                                             "1:a",
                                             "-c:v",
                                             "libx264",
                                             "-preset",
                                             "ultrafast",
                                             "-g",
                                             "25",
                                             "-c:a",
                                             "aac",
                                             "-b:v:0",
                                             "400k",
                                             "-b:v:1",
                                             "150k",
                                             "-f",
                                             "hls",
                                             "-hls_time",
                                             "1",
                                             "-hls_playlist_type",
                                             "vod",
                                             "-hls_segment_filename",
                                             hls + "/v%v/seg%d.ts",
                                             "-master_pl_name",
                                             "master.m3u8",
                                             "-var_stream_map",
                                             "v:0,a:0 v:1,a:1",
                                             hls + "/v%v/index.m3u8"});
    QVERIFY(ffmpeg.waitForFinished(60000));
    // With merged channels, ffmpeg's error text becomes the failure message.
    QVERIFY2(ffmpeg.exitCode() == 0, ffmpeg.readAll().constData());
    const std::string root = m_site->path().toStdString();
    // Serves the site as static files plus two extra locations. /hls/watch returns master.m3u8
    // with the HLS media type under a path without an extension. /slow/ serves the same tree at 20
    // KB/s.
    m_nginx = std::make_unique<fixture::NginxServer>(
        fixture::NginxServer::StaticSite(root, "        location = /hls/watch {\n"
                                               "            default_type application/vnd.apple.mpegurl;\n"
                                               "            alias " +
                                                   root +
                                                   "/hls/master.m3u8;\n"
                                                   "        }\n"
                                                   "        location /slow/ { alias " +
                                                   root + "/; limit_rate 20k; }\n"));
}

void DownloadDialogTests::cleanupTestCase() {
    // nginx is stopped before the directory it serves is removed.
    m_nginx.reset();
    m_site.reset();
}

void DownloadDialogTests::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void DownloadDialogTests::cleanup() {
    // Deletes the dialogs the test left behind, so that Download's findChild finds only the next
    // one, and does so before their target directory goes.
    for (auto* dialog : m_mainWindow->findChildren<DownloadDialog*>()) {
        delete dialog;
    }
    m_dir.reset();
}

DownloadDialog* DownloadDialogTests::Download(const QString& address, const QString& target,
                                              QString* proposed, bool replace, int* asked) {
    // Returns with the save dialog already open; it is found by its object name.
    StartSystemDownload(address.toStdString(), m_mainWindow.get());
    auto* chooser = m_mainWindow->findChild<QFileDialog*>(QStringLiteral("downloadSaveDialog"));
    if (chooser == nullptr || !chooser->isVisible()) {
        qWarning("no save dialog");
        return nullptr;
    }
    // The proposed name is whatever the chooser preselected before anything is typed.
    if (proposed != nullptr) {
        *proposed = QFileInfo(chooser->selectedFiles().value(0)).fileName();
    }
    // Only the main window waits for the save dialog.
    if (chooser->windowModality() != Qt::WindowModal) {
        qWarning("the save dialog is not window-modal");
        return nullptr;
    }
    QTimer answerer; // "replace the existing file?"
    // The overwrite question is a QMessageBox child of the chooser, and it opens inside the Save
    // click. This timer keeps firing in the nested loop that the question runs, and it presses Yes
    // or No on each visible box that has that button, counting each press.
    connect(&answerer, &QTimer::timeout, chooser, [chooser, replace, asked] {
        for (auto* box : chooser->findChildren<QMessageBox*>()) {
            const auto button = replace ? QMessageBox::Yes : QMessageBox::No;
            if (box->isVisible() && box->button(button) != nullptr) {
                if (asked != nullptr) {
                    ++*asked;
                }
                box->button(button)->click();
            }
        }
    });
    answerer.start(20);
    // Typed into the name field, as a user would.
    auto* nameEdit = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (nameEdit == nullptr) {
        qWarning("the save dialog has no name field");
        return nullptr;
    }
    // The name field exists only in Qt's own widget-based dialog; when it is missing, the helper
    // warns and returns null.
    nameEdit->setText(target);
    auto* buttons = chooser->findChild<QDialogButtonBox*>();
    if (buttons == nullptr || buttons->button(QDialogButtonBox::Save) == nullptr) {
        qWarning("the save dialog has no Save button");
        return nullptr;
    }
    // On No the chooser stays open and no download dialog is made, so the findChild below returns
    // null.
    buttons->button(QDialogButtonBox::Save)->click();
    answerer.stop();
    return m_mainWindow->findChild<DownloadDialog*>();
}

void DownloadDialogTests::emptyAddressDoesNothing() {
    const auto before = QApplication::topLevelWidgets().size();
    // The 50 ms wait lets any queued opening happen before the test checks that no dialog and no
    // new top-level window appeared.
    StartSystemDownload("", m_mainWindow.get());
    QTest::qWait(50);
    QVERIFY(m_mainWindow->findChild<QFileDialog*>() == nullptr);
    QCOMPARE(QApplication::topLevelWidgets().size(), before);
}

void DownloadDialogTests::savesUnderTheProposedName() {
    // The proposed name is the percent-decoded last path segment without the query, so the token's
    // slash has no effect on it; the request target keeps the original encoding and the query.
    const QString address = QString::fromStdString(m_server->Url("/ranged/%E8%A7%86%E9%A2%91%201.mp4")) +
                            QStringLiteral("?token=a/b");
    const QString target = m_dir->filePath(QStringLiteral("saved.mp4"));
    QString proposed;
    DownloadDialog* dialog = Download(address, target, &proposed);
    QCOMPARE(proposed, QStringLiteral("视频 1.mp4"));
    QVERIFY(dialog != nullptr);
    // The main window stays usable: the dialog is not modal and nothing modal is left open.
    QVERIFY(!dialog->isModal());
    QCOMPARE(dialog->windowModality(), Qt::NonModal);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isDone(), kTransferTimeout);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    // Done means the status reads 下载完成, the .part is gone, the bar is full and the cancel button
    // reads 关闭.
    QCOMPARE(dialog->statusText(), QStringLiteral("下载完成"));
    QCOMPARE(ReadAll(target), m_content);
    QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
    const auto* bar = dialog->findChild<QProgressBar*>(QStringLiteral("progressBar"));
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(dialog->findChild<QPushButton*>(QStringLiteral("cancelButton"))->text(), QStringLiteral("关闭"));
    QCOMPARE(m_server->LastRequest().target, std::string("/ranged/%E8%A7%86%E9%A2%91%201.mp4?token=a/b"));
    // The summary of the finished transfer: size, average speed, time taken.
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("bytesLabel"))->text(), QStringLiteral("大小 3.0 MB"));
    // Only the form is matched loosely; the zero forms rejected below make a summary without a
    // measurement fail.
    const QString speed = dialog->findChild<QLabel*>(QStringLiteral("speedLabel"))->text();
    QVERIFY2(QRegularExpression(QStringLiteral("^平均速度 [0-9.]+ (B|KB|MB|GB)/s$")).match(speed).hasMatch(),
             qPrintable(speed));
    QVERIFY2(!speed.startsWith(QStringLiteral("平均速度 0 B/s")), qPrintable(speed));
    const QString taken = dialog->findChild<QLabel*>(QStringLiteral("remainingLabel"))->text();
    QVERIFY2(QRegularExpression(QStringLiteral("^用时 [0-9]+:[0-5][0-9]$")).match(taken).hasMatch(),
             qPrintable(taken));
    QVERIFY2(taken != QStringLiteral("用时 0:00"), qPrintable(taken));

    // 打开文件夹 hands the file's folder to the desktop.
    OpenedUrls opened;
    // For this click, file URLs go to OpenedUrls::open, and the default handler is restored
    // afterwards; the URL handed over is the target's folder, not the file.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    auto* openFolder = dialog->findChild<QPushButton*>(QStringLiteral("openFolderButton"));
    QVERIFY(openFolder != nullptr && openFolder->isVisible());
    QCOMPARE(openFolder->text(), QStringLiteral("打开文件夹"));
    QTest::mouseClick(openFolder, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(m_dir->path())});
}

void DownloadDialogTests::finishedTransfers_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("part"); // an earlier ".part"; null for none
    QTest::addColumn<bool>("onFullDisk"); // the target is on a disk of 256 KiB
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("targetWritten");
    QTest::addColumn<int>("resumedFrom");
    // The first 1000000 bytes of m_content, so a .part made of them is a true prefix that the
    // ranged route can continue.
    const QByteArray head = Content(3 * 1024 * 1024 + 321).left(1000000);
    QTest::newRow("complete") << "/ranged/a.bin" << QByteArray() << false << "下载完成" << true << 0;
    QTest::newRow("resumed") << "/ranged/a.bin" << head << false << "下载完成" << true << 1000000;
    // /plain/ ignores Range, so the part of 'x' bytes must be discarded: the transfer starts over,
    // and resumedFrom is 0.
    QTest::newRow("restarted") << "/plain/a.bin" << QByteArray(1000000, 'x') << false << "下载完成" << true
                               << 0;
    QTest::newRow("http error") << "/respond?status=404" << QByteArray() << false
                                << "下载失败：服务器返回 HTTP 404" << false << 0;
    QTest::newRow("full disk") << "/ranged/a.bin" << QByteArray() << true << "下载失败：磁盘空间不足" << false
                               << 0;
    // CLOSED is a marker: the test replaces it with the address of a server that has already shut
    // down.
    QTest::newRow("no server") << "CLOSED" << QByteArray() << false << "下载失败：网络错误" << false << 0;
}

void DownloadDialogTests::finishedTransfers() {
    QFETCH(QString, path);
    QFETCH(QByteArray, part);
    QFETCH(bool, onFullDisk);
    QFETCH(QString, status);
    QFETCH(bool, targetWritten);
    QFETCH(int, resumedFrom);
    if (onFullDisk && SmallDiskDirectory().isEmpty()) {
        QSKIP(qPrintable(QStringLiteral("no mount namespace here for a small disk: ") +
                         SmallDiskUnavailable()));
    }
    const QString target = onFullDisk ? QDir(SmallDiskDirectory()).filePath(QStringLiteral("video.bin"))
                                      : m_dir->filePath(QStringLiteral("video.bin"));
    const QString partPath = target + QStringLiteral(".part");
    if (!part.isNull()) {
        // The record written next matches the URL, the tag "v1" and the length that the ranged
        // route reports, as an earlier interrupted run would leave them.
        Write(partPath, part);
        // What the ".part" is a part of, as an interrupted run of the same address leaves it.
        Write(partPath + QStringLiteral(".meta"),
              QByteArray("video-resolver part 1\naddress sha256:") +
                  QCryptographicHash::hash(QByteArray::fromStdString(m_server->Url(path.toStdString())),
                                           QCryptographicHash::Sha256)
                      .toHex() +
                  "\nvalidator \"v1\"\nlength " + QByteArray::number(m_content.size()) + "\n");
    }
    QString address = QString::fromStdString(m_server->Url(path.toStdString()));
    if (path == QLatin1String("CLOSED")) {
        // It goes away at the end of this block, so its address refuses connections, which gives
        // the 网络错误 row.
        FixtureServer gone; // a port that was just free again
        address = QString::fromStdString(gone.Url("/a.bin"));
    }
    // Counted first, so the check below sees exactly one new request per saved file.
    const std::size_t requestsBefore = m_server->RequestCount();

    DownloadDialog* dialog = Download(address, target);
    QVERIFY(dialog != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isDone(), kTransferTimeout);
    QVERIFY2(dialog->statusText().startsWith(status), qPrintable(dialog->statusText()));
    // The line must be in Chinese apart from the bracketed detail and "HTTP", e.g. a libcurl
    // message inside （…）.
    QVERIFY2(IsChineseOutsideBrackets(dialog->statusText()), qPrintable(dialog->statusText()));
    QCOMPARE(QFile::exists(target), targetWritten);
    // Only a saved file has a folder to open.
    QCOMPARE(dialog->findChild<QPushButton*>(QStringLiteral("openFolderButton"))->isVisible(), targetWritten);
    if (targetWritten) {
        QCOMPARE(ReadAll(target), m_content);
        QVERIFY(!QFileInfo::exists(partPath));
        // Worked example for resumed: bytesReceived is 3146049 − 1000000 = 2146049, and the one
        // request carried bytes=1000000-. For restarted, the request still carried a Range from
        // the 'x' part, so RangeStart is 1000000, but the 200 reply gives resumedFrom 0.
        QCOMPARE(dialog->result().resumedFrom, resumedFrom);
        QCOMPARE(dialog->result().bytesReceived, m_content.size() - resumedFrom);
        const auto requests = m_server->Requests();
        QCOMPARE(requests.size(), requestsBefore + 1);
        QCOMPARE(RangeStart(requests.back()),
                 part.isNull() ? std::nullopt : std::optional<std::size_t>(part.size()));
    } else if (onFullDisk) {
        // The space is given back: no ".part", no record.
        QCOMPARE(QDir(SmallDiskDirectory()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList());
    } else {
        QVERIFY(!QFileInfo::exists(partPath));
    }
}

void DownloadDialogTests::cancelKeepsPartAndTarget() {
    const QString target = m_dir->filePath(QStringLiteral("kept.bin"));
    Write(target, "the file that was there");
    DownloadDialog* dialog = Download(QString::fromStdString(m_server->Url("/stall/kept.bin")), target);
    QVERIFY(dialog != nullptr);
    // The first bytes arrive and show while the transfer runs on.
    auto* bytes = dialog->findChild<QLabel*>(QStringLiteral("bytesLabel"));
    // 64.0 KB is 65536/1024 and 3.0 MB is 3146049/1048576 ≈ 3.0003, each shown with one decimal,
    // so sizes are 1024-based.
    QTRY_COMPARE_WITH_TIMEOUT(bytes->text(), QStringLiteral("已下载 64.0 KB / 3.0 MB"), kTransferTimeout);
    QVERIFY(dialog->isRunning());
    QVERIFY(
        dialog->findChild<QLabel*>(QStringLiteral("speedLabel"))->text().startsWith(QStringLiteral("速度 ")));
    QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("remainingLabel"))
                ->text()
                .startsWith(QStringLiteral("剩余时间 ")));

    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cancelButton")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isDone(), kTransferTimeout);
    QCOMPARE(dialog->statusText(), QStringLiteral("已取消下载"));
    // Cancelling leaves the earlier file at the target unchanged and keeps the 65536 received
    // bytes as .part.
    QCOMPARE(ReadAll(target), QByteArray("the file that was there"));
    QCOMPARE(ReadAll(target + QStringLiteral(".part")), m_content.left(int(kStallAfter)));
}

void DownloadDialogTests::closingDuringTransferCancelsIt_data() {
    // Three ways to close a dialog mid-transfer: close(), a click on its own close control, and
    // the Escape key.
    QTest::addColumn<QString>("how");
    QTest::newRow("close") << "close";
    QTest::newRow("close control") << "control";
    QTest::newRow("Escape") << "Escape";
}

void DownloadDialogTests::closingDuringTransferCancelsIt() {
    QFETCH(QString, how);
    const QString target = m_dir->filePath(QStringLiteral("closed.bin"));
    // QPointer turns null when the dialog deletes itself; the test waits for that after the worker
    // ends.
    QPointer<DownloadDialog> dialog =
        Download(QString::fromStdString(m_server->Url("/stall/closed.bin")), target);
    QVERIFY(dialog != nullptr);
    auto* bytes = dialog->findChild<QLabel*>(QStringLiteral("bytesLabel"));
    QTRY_VERIFY_WITH_TIMEOUT(bytes->text().contains(QStringLiteral("64.0 KB")), kTransferTimeout);
    if (how == QLatin1String("close")) {
        dialog->close();
    } else if (how == QLatin1String("control")) {
        QTest::mouseClick(dialog->closeControl(), Qt::LeftButton);
    } else {
        QTest::keyClick(dialog, Qt::Key_Escape);
    }
    // The dialog is hidden at once, but the object stays until its transfer has stopped.
    QVERIFY(!dialog.isNull() && !dialog->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), kTransferTimeout); // gone once the worker has ended
    QVERIFY(!QFile::exists(target));
    // Closing creates no target and keeps the received bytes as .part, just as Cancel does.
    QCOMPARE(QFileInfo(target + QStringLiteral(".part")).size(), qint64(kStallAfter));
}

void DownloadDialogTests::timesReadAlike_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("shown");
    QTest::newRow("none") << qint64(0) << "0:00";
    QTest::newRow("seconds") << qint64(5) << "0:05";
    QTest::newRow("minutes") << qint64(62) << "1:02";
    QTest::newRow("under an hour") << qint64(3599) << "59:59";
    QTest::newRow("an hour") << qint64(3600) << "1:00:00";
    QTest::newRow("hours") << qint64(3723) << "1:02:03";
    // Minutes are unpadded under an hour; from 3600 s the hours are unpadded and are not wrapped
    // into days, so 360005 s reads 100:00:05.
    QTest::newRow("a day and more") << qint64(100 * 3600 + 5) << "100:00:05";
}

// One format for every time the dialog shows (time left, media time, time taken).
void DownloadDialogTests::timesReadAlike() {
    QFETCH(qint64, seconds);
    QFETCH(QString, shown);
    QCOMPARE(DownloadDialog::DurationText(seconds), shown);
}

void DownloadDialogTests::existingFileIsReplacedOnlyWhenConfirmed_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<int>("asked");
    QTest::addColumn<bool>("downloaded");
    // The question is counted once an existing name is chosen, whatever the answer; a new name is
    // never asked about.
    QTest::newRow("new file: nothing to ask") << false << true << 0 << true;
    QTest::newRow("existing file, replace: yes") << true << true << 1 << true;
    QTest::newRow("existing file, replace: no") << true << false << 1 << false;
}

void DownloadDialogTests::existingFileIsReplacedOnlyWhenConfirmed() {
    QFETCH(bool, exists);
    QFETCH(bool, replace);
    QFETCH(int, asked);
    QFETCH(bool, downloaded);
    const QString target = m_dir->filePath(QStringLiteral("same-name.bin"));
    if (exists) {
        Write(target, "the file that was there");
    }
    const std::size_t requestsBefore = m_server->RequestCount();
    int questions = 0;
    DownloadDialog* dialog = Download(QString::fromStdString(m_server->Url("/ranged/same-name.bin")), target,
                                      nullptr, replace, &questions);
    QCOMPARE(questions, asked);
    QCOMPARE(dialog != nullptr, downloaded);
    if (downloaded) {
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isDone(), kTransferTimeout);
        QCOMPARE(ReadAll(target), m_content);
    } else {
        // The save dialog is still open for another name; nothing was fetched or written.
        auto* chooser = m_mainWindow->findChild<QFileDialog*>(QStringLiteral("downloadSaveDialog"));
        QVERIFY(chooser != nullptr && chooser->isVisible());
        // Rejects the chooser that is still open, so it does not carry over to later tests.
        chooser->reject();
        QCOMPARE(m_server->RequestCount(), requestsBefore);
        QCOMPARE(ReadAll(target), QByteArray("the file that was there"));
        QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
    }
}

void DownloadDialogTests::streamIsSavedAsVideo_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("proposed");
    // A path ending in .m3u8 is proposed with that extension swapped for .mp4; /hls/watch has no
    // extension and keeps its bare name.
    QTest::newRow("known by its extension") << "/hls/master.m3u8"
                                            << "master.mp4";
    QTest::newRow("known by the manifest it serves") << "/hls/watch"
                                                     << "watch";
}

void DownloadDialogTests::streamIsSavedAsVideo() {
    QFETCH(QString, path);
    QFETCH(QString, proposed);
    const QString target = m_dir->filePath(QStringLiteral("saved.mp4"));
    QString proposedName;
    DownloadDialog* dialog = Download(NginxUrl(path), target, &proposedName);
    QCOMPARE(proposedName, proposed);
    QVERIFY(dialog != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isDone(), kTransferTimeout);
    QCOMPARE(dialog->statusText(), QStringLiteral("下载完成"));
    // Recognized as a stream in both rows, including /hls/watch, whose path gives no hint.
    QVERIFY(dialog->isStream());
    QCOMPARE(dialog->targetPath(), target);
    // One playable file with picture and sound, and nothing else.
    QCOMPARE(StreamTypes(target), (QStringList{QStringLiteral("video"), QStringLiteral("audio")}));
    // Only saved.mp4 remains: no segments, .part or record are left beside it.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("saved.mp4")});
    const auto* bar = dialog->findChild<QProgressBar*>(QStringLiteral("progressBar"));
    QCOMPARE(bar->value(), bar->maximum());
}

void DownloadDialogTests::streamShowsItsDurationAndCancels() {
    // Served at 20 KB/s: about two seconds per segment.
    const QString target = m_dir->filePath(QStringLiteral("slow.mp4"));
    // The manifest and its segments come through /slow/ from the same files that the fast rows
    // use.
    DownloadDialog* dialog = Download(NginxUrl(QStringLiteral("/slow/hls/master.m3u8")), target);
    QVERIFY(dialog != nullptr);
    auto* bytes = dialog->findChild<QLabel*>(QStringLiteral("bytesLabel"));
    auto* bar = dialog->findChild<QProgressBar*>(QStringLiteral("progressBar"));
    // Progress counts media time: some of the stream's 4 seconds are saved, not all of them.
    QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0 && bar->value() > 0, kTransferTimeout);
    // The total is the stream's 4 s, shown as 0:04 before the bracketed detail.
    QVERIFY2(bytes->text().contains(QStringLiteral(" / 0:04（")), qPrintable(bytes->text()));
    QVERIFY(dialog->isRunning());
    QVERIFY(dialog->isStream());
    // Checked while the transfer still runs, so the bar is partly filled.
    QVERIFY(bar->value() < bar->maximum());
    QVERIFY(
        dialog->findChild<QLabel*>(QStringLiteral("speedLabel"))->text().startsWith(QStringLiteral("速度 ")));

    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cancelButton")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isDone(), kTransferTimeout);
    // Cancel of a stream gives the same status as a file download.
    QCOMPARE(dialog->statusText(), QStringLiteral("已取消下载"));
    // No target, no temporary: a stream download starts again from the beginning.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// QTEST_MAIN's work, after the full disk is made: the mount namespace needs a process that has
// not started threads yet.
int main(int argc, char** argv) {
    // mkdtemp replaces the XXXXXX in place, so pattern then names the directory used for mounting,
    // unmounting and removal.
    char pattern[] = "/tmp/vr-full-disk-XXXXXX";
    std::string why = "mkdtemp failed";
    // 256 KiB is smaller than the 3146049-byte body, so the full-disk row runs out of space
    // mid-transfer.
    if (::mkdtemp(pattern) != nullptr &&
        fixture::MountSmallFilesystem(pattern, std::size_t{256} * 1024, why)) {
        SmallDiskDirectory() = QString::fromLocal8Bit(pattern);
    } else {
        SmallDiskUnavailable() = QString::fromStdString(why);
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        // Forces 96 DPI regardless of the display the tests run on.
        app.setAttribute(Qt::AA_Use96Dpi, true);
        DownloadDialogTests tests;
        // Does what QTEST_MAIN would do here, so relative test data paths resolve against this
        // source.
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&tests, argc, argv);
    }
    // MNT_DETACH unmounts even if the mount is still busy; the rmdir below also runs when only
    // mkdtemp succeeded.
    if (!SmallDiskDirectory().isEmpty()) {
        ::umount2(pattern, MNT_DETACH);
    }
    ::rmdir(pattern);
    return result;
}

#include "DownloadDialogTests.moc"
