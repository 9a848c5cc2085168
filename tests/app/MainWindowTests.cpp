// MainWindow: its layout, start-up, the address box, the Parse checks, the close
// confirmation and the result actions' checks, on the real window.

#include "AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/ResolveWorker.h"
#include "app/kit/Controls.h"
#include "support/ParsingServiceFixture.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QFileDialog>
#include <QFontInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>
#include <memory>

using apptest::AddressBox;
using apptest::Control;
using apptest::MessageBoxAnswerer;
using apptest::ResultBox;
using apptest::SetTextOf;
using apptest::StatusLabel;
using apptest::TextOf;

class MainWindowTests : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layoutFollowsTheTable_data();
    void layoutFollowsTheTable();
    void windowFrame();
    void fontsAndPicturesAreThere();
    void resultTextStaysClearOfTheStatusLabel_data();
    void resultTextStaysClearOfTheStatusLabel();
    void startsWithASampleAddressThatParses();
    void clickIntoAddressBoxEmptiesIt();
    void enterInAddressBoxActsAsParse();
    void droppedLinkReplacesAddress();
    void parseChecks_data();
    void parseChecks();
    void closeConfirmation_data();
    void closeConfirmation();
    void cancelledCloseLeavesWorkerRunning();
    void resultActionsRefuse_data();
    void resultActionsRefuse();
    void copyPutsWholeResultOnClipboard_data();
    void copyPutsWholeResultOnClipboard();
    void watchOpensThePlayerModally();
    void downloadOffersTheResultAddress();

private:
    void Click(const QString& name);

    std::unique_ptr<fixture::ParsingServiceFixture> service;
    std::unique_ptr<MainWindow> window;
    int ended = 0;
};

void MainWindowTests::init() {
    service = std::make_unique<fixture::ParsingServiceFixture>();
    window = std::make_unique<MainWindow>(service->BaseAddress());
    ended = 0;
    window->setProcessEnd([this] { ++ended; });
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void MainWindowTests::cleanup() {
    // Every run started by the test finishes before the window and the service go.
    MessageBoxAnswerer answerer;
    QTRY_COMPARE_WITH_TIMEOUT(RunningResolveWorkers(), 0, 15000);
    window.reset();
    service.reset();
}

void MainWindowTests::Click(const QString& name) {
    auto* button = qobject_cast<QAbstractButton*>(Control(window.get(), name));
    QVERIFY2(button != nullptr, qPrintable(name));
    QTest::mouseClick(button, Qt::LeftButton);
}

void MainWindowTests::layoutFollowsTheTable_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("songFont");

    const QString window = QStringLiteral("窗口EX1");
    auto row = [](const char* name, const char* kind, const QString& parent, QRect geometry, const char* text,
                  bool songFont) {
        QTest::newRow(name) << QString::fromUtf8(name) << QString::fromUtf8(kind) << parent << geometry
                            << (text ? QString::fromUtf8(text) : QString()) << songFont;
    };
    row("分组框EX1", "kit::GroupBox", window, QRect(8, 44, 464, 80), nullptr, false);
    row("标签EX1", "kit::Label", "分组框EX1", QRect(1, 32, 71, 32), "视频地址：", false);
    row("编辑框EX1", "kit::EditBox", "分组框EX1", QRect(62, 31, 312, 32), "http://video.example/watch/sample",
        false);
    row("按钮EX1", "kit::TextButton", "分组框EX1", QRect(382, 31, 72, 32), "立即解析", true);
    row("分组框EX2", "kit::GroupBox", window, QRect(8, 106, 464, 160), nullptr, false);
    row("编辑框EX2", "kit::EditBox", "分组框EX2", QRect(8, 25, 448, 88), "这里显示解析出来的真实地址....",
        false);
    // 8 pixels inside the result box's right border, so that its text keeps a margin from it.
    row("标签EX2", "kit::Label", "分组框EX2", QRect(320, 73, 128, 32), "", true);
    row("按钮EX2", "kit::TextButton", "分组框EX2", QRect(72, 117, 72, 32), "复制地址", true);
    row("按钮EX3", "kit::TextButton", "分组框EX2", QRect(182, 117, 88, 32), "在线观看", true);
    row("按钮EX4", "kit::TextButton", "分组框EX2", QRect(306, 117, 80, 32), "下载视频", true);
    row("图片框EX1", "kit::PictureBox", window, QRect(8, 264, 465, 80), nullptr, false);
    row("按钮EX5", "kit::IconButton", window, QRect(423, 3, 50, 50), nullptr, false);
}

void MainWindowTests::layoutFollowsTheTable() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, songFont);
    QWidget* control = Control(window.get(), name);
    QVERIFY2(control != nullptr, qPrintable(name));
    QCOMPARE(QString::fromLatin1(control->metaObject()->className()), kind);
    QCOMPARE(control->parentWidget()->objectName(), parent);
    QCOMPARE(control->geometry(), geometry);
    QVERIFY(control->isVisible());
    if (!text.isNull()) {
        QCOMPARE(control->property("text").toString(), text);
    }
    if (songFont) {
        QCOMPARE(control->font().family(), QStringLiteral("宋体"));
        QCOMPARE(control->font().pointSize(), 12);
    }
}

void MainWindowTests::windowFrame() {
    QCOMPARE(window->objectName(), QStringLiteral("窗口EX1"));
    QCOMPARE(window->size(), QSize(479, 401));
    QCOMPARE(window->minimumSize(), window->maximumSize());
    QCOMPARE(window->windowTitle(), QStringLiteral("视频地址解析"));
    QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    // A normal top-level window with a taskbar button, raised at creation.
    QCOMPARE(window->windowType(), Qt::Window);
    QCOMPARE(window->windowHandle()->flags() & Qt::WindowType_Mask, Qt::Window);
    QVERIFY(!window->windowIcon().isNull());
    QVERIFY(!window->backgroundPixmap().isNull());
    // The status label lies over the result box's lower-right corner, drawn above it.
    QWidget* label = Control(window.get(), StatusLabel);
    QWidget* group = label->parentWidget();
    QCOMPARE(group->childAt(label->geometry().center()), label);
    QVERIFY(Control(window.get(), ResultBox)->geometry().contains(label->geometry().center()));
    // Closing the window some other way than the close button asks nothing.
    QVERIFY(!window->closeControlVisible());
}

void MainWindowTests::fontsAndPicturesAreThere() {
    // "宋体" resolves to an installed font that has the CJK glyphs.
    auto* parse = Control(window.get(), QStringLiteral("按钮EX1"));
    const QFontInfo info(parse->font());
    QVERIFY2(QFontMetrics(parse->font()).inFont(QChar(0x89e3)), qPrintable(info.family()));
    QVERIFY(QFontMetrics(window->font()).inFont(QChar(0x89c6)));
    auto* banner = qobject_cast<kit::PictureBox*>(Control(window.get(), QStringLiteral("图片框EX1")));
    QCOMPARE(banner->pixmap().size(), QSize(460, 80));
    auto* close = qobject_cast<kit::IconButton*>(Control(window.get(), QStringLiteral("按钮EX5")));
    QCOMPARE(close->currentPicture().size(), QSize(512, 512));
    close->setDown(true);
    QCOMPARE(close->currentPicture().size(), QSize(32, 33));
    close->setDown(false);
    // The banner shows: its area is not one flat colour.
    const QImage shot = banner->grab().toImage();
    QVERIFY(shot.pixelColor(10, 40) != shot.pixelColor(230, 40) ||
            shot.pixelColor(100, 20) != shot.pixelColor(300, 60));
}

void MainWindowTests::resultTextStaysClearOfTheStatusLabel_data() {
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("fullWidth"); // the text may use the box's whole width
    const QString address = QStringLiteral("http://media.example/v/");
    QTest::addRow("one line") << address + QStringLiteral("1.mp4") << QStringLiteral("获取成功") << true;
    QTest::addRow("two lines") << address + QString(60, u'a') << QStringLiteral("获取成功") << true;
    QTest::addRow("long address") << address + QString(400, u'b') + QStringLiteral("PL012")
                                  << QStringLiteral("获取成功") << false;
    QTest::addRow("long address, longest status")
        << address + QString(400, u'c') << QStringLiteral("正在获取视频地址") << false;
    QTest::addRow("words") << QStringLiteral("看这里 ").repeated(40) << QStringLiteral("获取失败") << false;
    QTest::addRow("five short lines")
        << QStringLiteral("a\nb\nc\nd\ne") << QStringLiteral("获取成功") << false;
    QTest::addRow("an address of a megabyte")
        << address + QString(1 << 20, u'd') << QStringLiteral("获取成功") << false;
}

void MainWindowTests::resultTextStaysClearOfTheStatusLabel() {
    QFETCH(QString, result);
    QFETCH(QString, status);
    QFETCH(bool, fullWidth);
    auto* box = qobject_cast<kit::EditBox*>(Control(window.get(), ResultBox));
    auto* label = qobject_cast<QLabel*>(Control(window.get(), StatusLabel));
    QPlainTextEdit* edit = box->textEdit();
    QVERIFY(box && label && edit);
    box->setText(result);
    label->setText(status);
    QApplication::processEvents();
    QWidget* group = label->parentWidget();
    const QRect labelArea = label->geometry();

    // The label's text fits in the label, which keeps a margin from the box's right border
    // and lies in its lower-right corner.
    QVERIFY(QFontMetrics(label->font()).horizontalAdvance(status) <= label->contentsRect().width());
    QVERIFY(box->geometry().right() - labelArea.right() >= 6);
    QVERIFY(box->geometry().contains(labelArea));

    // No line of the text that is drawn reaches into the label's rectangle.
    QWidget* viewport = edit->viewport();
    const QRect shown = viewport->rect();
    int drawnLines = 0;
    for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        bool below = false;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            QTextCursor start(block);
            start.setPosition(block.position() + line.textStart());
            const QRect first = edit->cursorRect(start);
            if (first.top() >= shown.bottom()) {
                below = true;
                break;
            }
            const QRect drawn(first.left(), first.top(), int(std::ceil(line.naturalTextWidth())) + 1,
                              first.height());
            if (!drawn.intersects(shown)) {
                continue;
            }
            const QRect inGroup(viewport->mapTo(group, drawn.topLeft()), drawn.size());
            QVERIFY2(!inGroup.intersects(labelArea), qPrintable(QStringLiteral("line %1 at %2,%3 %4x%5")
                                                                    .arg(drawnLines)
                                                                    .arg(inGroup.x())
                                                                    .arg(inGroup.y())
                                                                    .arg(inGroup.width())
                                                                    .arg(inGroup.height())));
            ++drawnLines;
        }
        if (below) {
            break;
        }
    }
    QVERIFY(drawnLines >= 1);
    // The editor itself (text and scroll bar) keeps clear of the label once the text reaches it.
    const QRect editor(edit->mapTo(group, QPoint(0, 0)), edit->size());
    QCOMPARE(editor.intersects(labelArea), fullWidth);
    if (fullWidth) {
        QCOMPARE(edit->width(), box->width() - 4);
    } else {
        QVERIFY(edit->width() > box->width() / 2); // and is still wide enough to read
    }
}

void MainWindowTests::startsWithASampleAddressThatParses() {
    const QString sample = TextOf(window.get(), AddressBox);
    QVERIFY(sample.startsWith(QStringLiteral("http://")));
    service->SetApiReply({R"({"status":"1","data":"http://media.example/sample.mp4"})"});
    Click(QStringLiteral("按钮EX1"));
    QCOMPARE(TextOf(window.get(), StatusLabel), QStringLiteral("正在获取视频地址"));
    QTRY_COMPARE(TextOf(window.get(), StatusLabel), QStringLiteral("获取成功"));
    QCOMPARE(service->PageAddresses(), std::vector<std::string>{sample.toStdString()});
    QCOMPARE(TextOf(window.get(), ResultBox), QStringLiteral("http://media.example/sample.mp4"));
}

void MainWindowTests::clickIntoAddressBoxEmptiesIt() {
    auto* box = qobject_cast<kit::EditBox*>(Control(window.get(), AddressBox));
    // Turning to the box by keyboard focus leaves its text alone.
    box->setFocus(Qt::TabFocusReason);
    QVERIFY(!box->text().isEmpty());
    QTest::mouseClick(box->editor(), Qt::LeftButton, {}, QPoint(30, 16));
    QVERIFY(box->text().isEmpty());
    QTest::keyClicks(box->editor(), QStringLiteral("http://typed.example/v/1"));
    QCOMPARE(box->text(), QStringLiteral("http://typed.example/v/1"));
    // Every click empties it again.
    QTest::mouseClick(box->editor(), Qt::RightButton, {}, QPoint(30, 16));
    QVERIFY(box->text().isEmpty());
}

void MainWindowTests::enterInAddressBoxActsAsParse() {
    auto* box = qobject_cast<kit::EditBox*>(Control(window.get(), AddressBox));
    MessageBoxAnswerer answerer;
    box->setText({});
    QTest::keyClick(box->editor(), Qt::Key_Return);
    QCOMPARE(answerer.texts(), QStringList{QStringLiteral("先输入视频地址再开始解析吧！")});

    box->setText(QStringLiteral("http://video.example/enter"));
    QTest::keyClick(box->editor(), Qt::Key_Enter);
    QCOMPARE(TextOf(window.get(), StatusLabel), QStringLiteral("正在获取视频地址"));
    QTRY_COMPARE(TextOf(window.get(), StatusLabel), QStringLiteral("获取成功"));
    // One press, one run: Enter pressed no button besides.
    QCOMPARE(service->PageAddresses(), std::vector<std::string>{"http://video.example/enter"});
    QCOMPARE(answerer.count(), 1);
}

void MainWindowTests::droppedLinkReplacesAddress() {
    auto* box = qobject_cast<kit::EditBox*>(Control(window.get(), AddressBox));
    QMimeData data;
    data.setUrls({QUrl(QStringLiteral("http://video.example/watch/dropped"))});
    const QPoint at(box->width() - 4, 16);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box->editor(), &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box->editor(), &drop);
    QCOMPARE(box->text(), QStringLiteral("http://video.example/watch/dropped"));
}

void MainWindowTests::parseChecks_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("message");
    QTest::addRow("empty") << QString() << QStringLiteral("先输入视频地址再开始解析吧！");
    QTest::addRow("blanks only") << QStringLiteral("    ") << QStringLiteral("请输入正确的视频地址！！");
    QTest::addRow("capital HTTP") << QStringLiteral("HTTP://VIDEO.EXAMPLE/WATCH/1")
                                  << QStringLiteral("请输入正确的视频地址！！");
    QTest::addRow("no scheme") << QStringLiteral("video.example/watch/1")
                               << QStringLiteral("请输入正确的视频地址！！");
    QTest::addRow("http in the middle") << QStringLiteral("xx http yy") << QString();
    QTest::addRow("https address") << QStringLiteral("https://video.example/watch/2") << QString();
}

void MainWindowTests::parseChecks() {
    QFETCH(QString, address);
    QFETCH(QString, message);
    SetTextOf(window.get(), StatusLabel, QStringLiteral("获取成功"));
    SetTextOf(window.get(), AddressBox, address);
    MessageBoxAnswerer answerer;
    Click(QStringLiteral("按钮EX1"));
    if (!message.isEmpty()) {
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().title, QStringLiteral("提示 :"));
        QCOMPARE(answerer.last().text, message);
        QCOMPARE(answerer.last().captions, QStringList{QStringLiteral("知道了")});
        // Nothing else changes and nothing starts.
        QCOMPARE(TextOf(window.get(), StatusLabel), QStringLiteral("获取成功"));
        QCOMPARE(RunningResolveWorkers(), 0);
        QTest::qWait(50);
        QCOMPARE(service->ProbeCount(), 0);
    } else {
        QCOMPARE(answerer.count(), 0);
        QCOMPARE(TextOf(window.get(), StatusLabel), QStringLiteral("正在获取视频地址"));
        QTRY_COMPARE(service->ApiCount(), 1);
        QCOMPARE(service->PageAddresses().front(), address.toStdString());
    }
}

void MainWindowTests::closeConfirmation_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("ends");
    QTest::addRow("关闭软件") << QStringLiteral("关闭软件") << 1;
    QTest::addRow("手贱点错") << QStringLiteral("手贱点错") << 0;
}

void MainWindowTests::closeConfirmation() {
    QFETCH(QString, answer);
    QFETCH(int, ends);
    MessageBoxAnswerer answerer(answer);
    Click(QStringLiteral("按钮EX5"));
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().title, QStringLiteral("提示 :"));
    QCOMPARE(answerer.last().text, QStringLiteral("你真的要关闭软件么？\n\nvideo-resolver.example 制作分享"));
    QCOMPARE(answerer.last().captions, (QStringList{QStringLiteral("关闭软件"), QStringLiteral("手贱点错")}));
    QCOMPARE(ended, ends);
    QVERIFY(window->isVisible());
}

void MainWindowTests::cancelledCloseLeavesWorkerRunning() {
    service->SetProbeReply({"up", 400});
    service->SetApiReply({R"({"status":"1","data":"http://media.example/after-cancel.mp4"})"});
    Click(QStringLiteral("按钮EX1"));
    MessageBoxAnswerer answerer(QStringLiteral("手贱点错"));
    Click(QStringLiteral("按钮EX5"));
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(ended, 0);
    QCOMPARE(RunningResolveWorkers(), 1);
    QTRY_COMPARE(TextOf(window.get(), StatusLabel), QStringLiteral("获取成功"));
    QCOMPARE(TextOf(window.get(), ResultBox), QStringLiteral("http://media.example/after-cancel.mp4"));
}

void MainWindowTests::resultActionsRefuse_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("message");
    const QString initial = QStringLiteral("这里显示解析出来的真实地址....");
    const struct {
        const char* button;
        const char* message;
    } actions[] = {{"按钮EX2", "未解析或未能成功解析，无法复制链接！"},
                   {"按钮EX3", "未解析或未能成功解析，无法在线观看！！"},
                   {"按钮EX4", "未解析或未能成功解析，无法下载！"}};
    for (const auto& action : actions) {
        const QString button = QString::fromUtf8(action.button);
        const QString message = QString::fromUtf8(action.message);
        QTest::addRow("%s initial text", action.button) << button << initial << message;
        QTest::addRow("%s empty", action.button) << button << QString() << message;
        QTest::addRow("%s capital HTTP", action.button)
            << button << QStringLiteral("HTTP://MEDIA.EXAMPLE/A.MP4") << message;
    }
}

void MainWindowTests::resultActionsRefuse() {
    QFETCH(QString, button);
    QFETCH(QString, result);
    QFETCH(QString, message);
    if (!result.isNull()) {
        SetTextOf(window.get(), ResultBox, result);
    } else {
        SetTextOf(window.get(), ResultBox, QString());
    }
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    MessageBoxAnswerer answerer;
    Click(button);
    QCOMPARE(answerer.texts(), QStringList{message});
    QCOMPARE(answerer.last().title, QStringLiteral("提示 :"));
    QCOMPARE(answerer.last().captions, QStringList{QStringLiteral("知道了")});
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    QCOMPARE(TextOf(window.get(), ResultBox), result.isNull() ? QString() : result);
    QVERIFY(window->isVisible());
}

void MainWindowTests::copyPutsWholeResultOnClipboard_data() {
    QTest::addColumn<QString>("result");
    QTest::addRow("address") << QStringLiteral("http://media.example/v/1.mp4?token=a&b=c");
    QTest::addRow("http in the middle") << QStringLiteral("看这里 xx http yy 结束");
}

void MainWindowTests::copyPutsWholeResultOnClipboard() {
    QFETCH(QString, result);
    SetTextOf(window.get(), ResultBox, result);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    MessageBoxAnswerer answerer;
    Click(QStringLiteral("按钮EX2"));
    QCOMPARE(answerer.texts(), QStringList{QStringLiteral("复制成功！")});
    QCOMPARE(QGuiApplication::clipboard()->text(), result);
    QCOMPARE(TextOf(window.get(), ResultBox), result);
}

void MainWindowTests::watchOpensThePlayerModally() {
    const QString address = QString::fromStdString(service->BaseAddress()) + QStringLiteral("media/none.mp4");
    SetTextOf(window.get(), ResultBox, address);
    MessageBoxAnswerer answerer;
    QString playerClass;
    QTimer closer;
    closer.setInterval(10);
    connect(&closer, &QTimer::timeout, this, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->inherits("PlayerWindow") && modal->isVisible()) {
            playerClass = QString::fromLatin1(modal->metaObject()->className());
            modal->close();
        }
    });
    closer.start();
    Click(QStringLiteral("按钮EX3"));
    // The click returns only once the player window is gone.
    QCOMPARE(playerClass, QStringLiteral("PlayerWindow"));
    QCOMPARE(answerer.count(), 0);
    QCOMPARE(TextOf(window.get(), ResultBox), address);
}

void MainWindowTests::downloadOffersTheResultAddress() {
    SetTextOf(window.get(), ResultBox, QStringLiteral("http://media.example/files/clip-42.mp4"));
    MessageBoxAnswerer answerer;
    Click(QStringLiteral("按钮EX4"));
    QCOMPARE(answerer.count(), 0);
    QWidget* chooser = nullptr;
    QTRY_VERIFY((chooser = window->findChild<QWidget*>(QStringLiteral("downloadSaveDialog"))) &&
                chooser->isVisible());
    auto* dialog = qobject_cast<QFileDialog*>(chooser);
    QVERIFY(dialog != nullptr);
    QVERIFY2(dialog->selectedFiles().value(0).endsWith(QStringLiteral("clip-42.mp4")),
             qPrintable(dialog->selectedFiles().value(0)));
    dialog->reject();
}

QTEST_MAIN(MainWindowTests)
#include "MainWindowTests.moc"
