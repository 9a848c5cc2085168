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

using app::MainWindow;
using app::RunningResolveWorkers;

using apptest::Control;
using apptest::kAddressBox;
using apptest::kResultBox;
using apptest::kStatusLabel;
using apptest::MessageBoxAnswerer;
using apptest::SetTextOf;
using apptest::TextOf;

// Each test slot runs against a freshly built window pointed at its own parsing-service fixture,
// so nothing set in one test, such as a reply, a result text or a started run, carries into the
// next.
class MainWindowTests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before every test function and every data row, and cleanup after it, so
    // each row also gets a new window and service.
    void init();
    void cleanup();

    // Each _data function fills the rows that Qt Test feeds, one at a time, to the test of the
    // same name through QFETCH.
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
    // Looks the control up by object name and left-clicks it. If it is missing or not a button,
    // QVERIFY2 records a failure naming it and returns from Click alone, so the calling test goes
    // on to its own checks.
    void Click(const QString& name);

    // Built before the window, whose base address comes from it, and destroyed after the window in
    // cleanup.
    std::unique_ptr<fixture::ParsingServiceFixture> m_service;
    std::unique_ptr<MainWindow> m_window;
    // Counts how often the window called its process-end callback; closeConfirmation compares it
    // with 0 or 1.
    int m_ended = 0;
};

// Builds the service first because the window takes its base address at construction.
void MainWindowTests::init() {
    m_service = std::make_unique<fixture::ParsingServiceFixture>();
    m_window = std::make_unique<MainWindow>(m_service->BaseAddress());
    m_ended = 0;
    // The counter replaces the window's process-end action, so confirming the close box only
    // increments m_ended and the test process keeps running. The lambda holds this, which outlives
    // the window because cleanup resets the window first.
    m_window->setProcessEnd([this] { ++m_ended; });
    m_window->show();
    // Waiting for exposure makes the geometry, visibility and mouse clicks in the tests refer to a
    // window that is actually on screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void MainWindowTests::cleanup() {
    // Every run started by the test finishes before the window and the service go.
    MessageBoxAnswerer answerer;
    // The answerer is created before the wait, so a message box shown by a run finishing during
    // these up to 15 seconds is taken by it, as in the tests.
    QTRY_COMPARE_WITH_TIMEOUT(RunningResolveWorkers(), 0, 15000);
    // The window goes before the service it was built on.
    m_window.reset();
    m_service.reset();
}

void MainWindowTests::Click(const QString& name) {
    auto* button = qobject_cast<QAbstractButton*>(Control(m_window.get(), name));
    QVERIFY2(button != nullptr, qPrintable(name));
    QTest::mouseClick(button, Qt::LeftButton);
}

// Columns give the object name, the exact class name, the parent's object name, the geometry in
// parent coordinates, the expected text (null means not checked) and whether the 12-point "宋体"
// font is required.
void MainWindowTests::layoutFollowsTheTable_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("songFont");

    const QString window = QStringLiteral("窗口EX1");
    // A nullptr text becomes a null QString, which layoutFollowsTheTable reads as "skip the text
    // check" for controls such as group boxes and pictures.
    auto row = [](const char* name, const char* kind, const QString& parent, QRect geometry, const char* text,
                  bool songFont) {
        QTest::newRow(name) << QString::fromUtf8(name) << QString::fromUtf8(kind) << parent << geometry
                            << (text ? QString::fromUtf8(text) : QString()) << songFont;
    };
    row("分组框EX1", "app::kit::GroupBox", window, QRect(8, 44, 464, 80), nullptr, false);
    row("标签EX1", "app::kit::Label", "分组框EX1", QRect(1, 32, 71, 32), "视频地址：", false);
    row("编辑框EX1", "app::kit::LineEditBox", "分组框EX1", QRect(62, 31, 312, 32),
        "http://video.example/watch/sample", false);
    row("按钮EX1", "app::kit::TextButton", "分组框EX1", QRect(382, 31, 72, 32), "立即解析", true);
    row("分组框EX2", "app::kit::GroupBox", window, QRect(8, 106, 464, 160), nullptr, false);
    row("编辑框EX2", "app::kit::TextEditBox", "分组框EX2", QRect(8, 25, 448, 88),
        "这里显示解析出来的真实地址....", false);
    // 8 pixels inside the result box's right border, so that its text keeps a margin from it.
    row("标签EX2", "app::kit::Label", "分组框EX2", QRect(320, 73, 128, 32), "", true);
    row("按钮EX2", "app::kit::TextButton", "分组框EX2", QRect(72, 117, 72, 32), "复制地址", true);
    row("按钮EX3", "app::kit::TextButton", "分组框EX2", QRect(182, 117, 88, 32), "在线观看", true);
    row("按钮EX4", "app::kit::TextButton", "分组框EX2", QRect(306, 117, 80, 32), "下载视频", true);
    row("图片框EX1", "app::kit::PictureBox", window, QRect(8, 264, 465, 80), nullptr, false);
    row("按钮EX5", "app::kit::IconButton", window, QRect(423, 3, 50, 50), nullptr, false);
}

void MainWindowTests::layoutFollowsTheTable() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, songFont);
    QWidget* control = Control(m_window.get(), name);
    QVERIFY2(control != nullptr, qPrintable(name));
    // className is compared exactly, so a subclass of the expected control type fails the row.
    QCOMPARE(QString::fromLatin1(control->metaObject()->className()), kind);
    QCOMPARE(control->parentWidget()->objectName(), parent);
    QCOMPARE(control->geometry(), geometry);
    QVERIFY(control->isVisible());
    if (!text.isNull()) {
        // The text is read through the dynamic "text" property so one check covers labels, buttons
        // and both edit boxes.
        QCOMPARE(control->property("text").toString(), text);
    }
    if (songFont) {
        QCOMPARE(control->font().family(), QStringLiteral("宋体"));
        QCOMPARE(control->font().pointSize(), 12);
    }
}

void MainWindowTests::windowFrame() {
    QCOMPARE(m_window->objectName(), QStringLiteral("窗口EX1"));
    // Equal minimum and maximum sizes mean the 479 by 401 window cannot be resized.
    QCOMPARE(m_window->size(), QSize(479, 401));
    QCOMPARE(m_window->minimumSize(), m_window->maximumSize());
    QCOMPARE(m_window->windowTitle(), QStringLiteral("视频地址解析"));
    QVERIFY(m_window->windowFlags().testFlag(Qt::FramelessWindowHint));
    // A normal top-level window with a taskbar button, raised at creation.
    QCOMPARE(m_window->windowType(), Qt::Window);
    // Checks the native window's type as well as the widget's, so a tool or dialog type set on the
    // handle alone would also fail.
    QCOMPARE(m_window->windowHandle()->flags() & Qt::WindowType_Mask, Qt::Window);
    QVERIFY(!m_window->windowIcon().isNull());
    QVERIFY(!m_window->backgroundPixmap().isNull());
    // The status label lies over the result box's lower-right corner, drawn above it.
    QWidget* label = Control(m_window.get(), kStatusLabel);
    QWidget* group = label->parentWidget();
    // childAt returns the topmost child at a point, so getting the label back at its own centre
    // shows it is stacked above the result box there.
    QCOMPARE(group->childAt(label->geometry().center()), label);
    QVERIFY(Control(m_window.get(), kResultBox)->geometry().contains(label->geometry().center()));
    // Closing the window some other way than the close button asks nothing.
    QVERIFY(!m_window->closeControlVisible());
}

void MainWindowTests::fontsAndPicturesAreThere() {
    // "宋体" resolves to an installed font that has the CJK glyphs.
    auto* parse = Control(m_window.get(), QStringLiteral("按钮EX1"));
    // The QFontInfo family is used only in the failure message, to name the font the request
    // actually resolved to.
    const QFontInfo info(parse->font());
    QVERIFY2(QFontMetrics(parse->font()).inFont(QChar(0x89e3)), qPrintable(info.family()));
    QVERIFY(QFontMetrics(m_window->font()).inFont(QChar(0x89c6)));
    auto* banner = qobject_cast<app::kit::PictureBox*>(Control(m_window.get(), QStringLiteral("图片框EX1")));
    QCOMPARE(banner->pixmap().size(), QSize(460, 80));
    auto* close = qobject_cast<app::kit::IconButton*>(Control(m_window.get(), QStringLiteral("按钮EX5")));
    // The close button's picture depends on its pressed state: 512 by 512 when up and 32 by 33
    // while down. The button is released again so the window is left as it was.
    QCOMPARE(close->currentPicture().size(), QSize(512, 512));
    close->setDown(true);
    QCOMPARE(close->currentPicture().size(), QSize(32, 33));
    close->setDown(false);
    // The banner shows: its area is not one flat colour.
    const QImage shot = banner->grab().toImage();
    // Passes if either pair of sample points differs, so only a banner of one flat colour fails.
    QVERIFY(shot.pixelColor(10, 40) != shot.pixelColor(230, 40) ||
            shot.pixelColor(100, 20) != shot.pixelColor(300, 60));
}

// Short texts keep the editor across the full box. Long wrapped addresses, spaced words, five
// lines and a megabyte of text all reach down to the label, and the editor is expected to narrow.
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
    auto* box = qobject_cast<app::kit::TextEditBox*>(Control(m_window.get(), kResultBox));
    auto* label = qobject_cast<QLabel*>(Control(m_window.get(), kStatusLabel));
    QPlainTextEdit* edit = box->textEdit();
    QVERIFY(box && label && edit);
    box->setText(result);
    label->setText(status);
    // Lets the box and label lay themselves out again for the new text before any geometry is
    // read.
    QApplication::processEvents();
    QWidget* group = label->parentWidget();
    const QRect labelArea = label->geometry();

    // The label's text fits in the label, which keeps a margin from the box's right border
    // and lies in its lower-right corner.
    QVERIFY(QFontMetrics(label->font()).horizontalAdvance(status) <= label->contentsRect().width());
    // With the table's geometry, the box's right edge is 8 + 448 - 1 = 455 and the label's is 320
    // + 128 - 1 = 447, a gap of 8, so up to 2 pixels of slack remain.
    QVERIFY(box->geometry().right() - labelArea.right() >= 6);
    QVERIFY(box->geometry().contains(labelArea));

    // No line of the text that is drawn reaches into the label's rectangle.
    QWidget* viewport = edit->viewport();
    const QRect shown = viewport->rect();
    int drawnLines = 0;
    // Walks every laid-out line of every block. The cursor rectangle at a line's first character
    // gives its top-left in viewport coordinates, and lines scrolled out of view are skipped.
    for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        bool below = false;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            QTextCursor start(block);
            start.setPosition(block.position() + line.textStart());
            const QRect first = edit->cursorRect(start);
            // Lines only go further down from here, so the first line starting at or below the
            // viewport's bottom ends both loops through below.
            if (first.top() >= shown.bottom()) {
                below = true;
                break;
            }
            // The width is the line's natural text width rounded up plus one pixel. For example,
            // 101.3 gives 103, so a partly covered pixel still counts as drawn.
            const QRect drawn(first.left(), first.top(), int(std::ceil(line.naturalTextWidth())) + 1,
                              first.height());
            if (!drawn.intersects(shown)) {
                continue;
            }
            // The label's geometry is in the group box's coordinates, since the group box is its
            // parent, so the line is mapped there before comparing.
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
    // Requires at least one line to be checked, so an empty or unpainted viewport cannot pass the
    // loop vacuously.
    QVERIFY(drawnLines >= 1);
    // The editor itself (text and scroll bar) keeps clear of the label once the text reaches it.
    const QRect editor(edit->mapTo(group, QPoint(0, 0)), edit->size());
    // Short text leaves the editor overlapping the label's rectangle. Once the text reaches it,
    // the editor must no longer overlap at all.
    QCOMPARE(editor.intersects(labelArea), fullWidth);
    if (fullWidth) {
        // With the table's 448-pixel box this is 444 pixels. In the other case the editor must
        // stay wider than 224.
        QCOMPARE(edit->width(), box->width() - 4);
    } else {
        QVERIFY(edit->width() > box->width() / 2); // and is still wide enough to read
    }
}

void MainWindowTests::startsWithASampleAddressThatParses() {
    const QString sample = TextOf(m_window.get(), kAddressBox);
    QVERIFY(sample.startsWith(QStringLiteral("http://")));
    // The fixture answers the API call with this JSON, a status of "1" and the media address as
    // data, which the window is expected to show as the result.
    m_service->SetApiReply({R"({"status":"1","data":"http://media.example/sample.mp4"})"});
    Click(QStringLiteral("按钮EX1"));
    // Read straight after the click without waiting: the in-progress status is set synchronously,
    // before the run's result arrives.
    QCOMPARE(TextOf(m_window.get(), kStatusLabel), QStringLiteral("正在获取视频地址"));
    QTRY_COMPARE(TextOf(m_window.get(), kStatusLabel), QStringLiteral("获取成功"));
    // The service saw exactly one page address, the sample text itself, unchanged.
    QCOMPARE(m_service->PageAddresses(), std::vector<std::string>{sample.toStdString()});
    QCOMPARE(TextOf(m_window.get(), kResultBox), QStringLiteral("http://media.example/sample.mp4"));
}

void MainWindowTests::clickIntoAddressBoxEmptiesIt() {
    auto* box = qobject_cast<app::kit::LineEditBox*>(Control(m_window.get(), kAddressBox));
    // Turning to the box by keyboard focus leaves its text alone.
    box->setFocus(Qt::TabFocusReason);
    QVERIFY(!box->text().isEmpty());
    // The click lands 30 pixels in and 16 down inside the editor, well within its 312 by 32 area.
    QTest::mouseClick(box->editor(), Qt::LeftButton, {}, QPoint(30, 16));
    QVERIFY(box->text().isEmpty());
    QTest::keyClicks(box->editor(), QStringLiteral("http://typed.example/v/1"));
    QCOMPARE(box->text(), QStringLiteral("http://typed.example/v/1"));
    // Every click empties it again.
    QTest::mouseClick(box->editor(), Qt::RightButton, {}, QPoint(30, 16));
    QVERIFY(box->text().isEmpty());
}

void MainWindowTests::enterInAddressBoxActsAsParse() {
    auto* box = qobject_cast<app::kit::LineEditBox*>(Control(m_window.get(), kAddressBox));
    MessageBoxAnswerer answerer;
    box->setText({});
    // Return on an empty box must raise the same message the Parse button gives for an empty
    // address.
    QTest::keyClick(box->editor(), Qt::Key_Return);
    QCOMPARE(answerer.texts(), QStringList{QStringLiteral("先输入视频地址再开始解析吧！")});

    box->setText(QStringLiteral("http://video.example/enter"));
    // Key_Enter is the keypad key, so both Return and Enter are covered by this test.
    QTest::keyClick(box->editor(), Qt::Key_Enter);
    QCOMPARE(TextOf(m_window.get(), kStatusLabel), QStringLiteral("正在获取视频地址"));
    QTRY_COMPARE(TextOf(m_window.get(), kStatusLabel), QStringLiteral("获取成功"));
    // One press, one run: Enter pressed no button besides.
    QCOMPARE(m_service->PageAddresses(), std::vector<std::string>{"http://video.example/enter"});
    // Still one box, the empty-address one, so a successful run shows no message box.
    QCOMPARE(answerer.count(), 1);
}

void MainWindowTests::droppedLinkReplacesAddress() {
    auto* box = qobject_cast<app::kit::LineEditBox*>(Control(m_window.get(), kAddressBox));
    QMimeData data;
    data.setUrls({QUrl(QStringLiteral("http://video.example/watch/dropped"))});
    // The drop point is near the right end of the text. Since the text must equal the link
    // afterwards, the drop replaces the whole address rather than inserting at that point.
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
    // Setting a known status first makes it possible to see that a refused address leaves the
    // status untouched.
    SetTextOf(m_window.get(), kStatusLabel, QStringLiteral("获取成功"));
    SetTextOf(m_window.get(), kAddressBox, address);
    MessageBoxAnswerer answerer;
    Click(QStringLiteral("按钮EX1"));
    if (!message.isEmpty()) {
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().title, QStringLiteral("提示 :"));
        QCOMPARE(answerer.last().text, message);
        QCOMPARE(answerer.last().captions, QStringList{QStringLiteral("知道了")});
        // Nothing else changes and nothing starts.
        QCOMPARE(TextOf(m_window.get(), kStatusLabel), QStringLiteral("获取成功"));
        QCOMPARE(RunningResolveWorkers(), 0);
        // Gives any run that was started by mistake 50 milliseconds to reach the service before
        // the probe count is read.
        QTest::qWait(50);
        QCOMPARE(m_service->ProbeCount(), 0);
    } else {
        QCOMPARE(answerer.count(), 0);
        QCOMPARE(TextOf(m_window.get(), kStatusLabel), QStringLiteral("正在获取视频地址"));
        // The run is asynchronous, so the test waits for the API call instead of expecting it at
        // once.
        QTRY_COMPARE(m_service->ApiCount(), 1);
        QCOMPARE(m_service->PageAddresses().front(), address.toStdString());
    }
}

void MainWindowTests::closeConfirmation_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("ends");
    // The row named after the confirming caption expects one call of the process-end callback; the
    // other caption expects none.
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
    QCOMPARE(m_ended, ends);
    // The window stays visible even after confirmation, because ending is left to the process-end
    // callback that init replaced with the counter.
    QVERIFY(m_window->isVisible());
}

void MainWindowTests::cancelledCloseLeavesWorkerRunning() {
    // The replies are arranged so the run is still in progress when the close box is answered,
    // which the worker count of 1 below checks.
    m_service->SetProbeReply({"up", 400});
    m_service->SetApiReply({R"({"status":"1","data":"http://media.example/after-cancel.mp4"})"});
    Click(QStringLiteral("按钮EX1"));
    MessageBoxAnswerer answerer(QStringLiteral("手贱点错"));
    Click(QStringLiteral("按钮EX5"));
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(m_ended, 0);
    QCOMPARE(RunningResolveWorkers(), 1);
    // Cancelling the close neither stopped nor discarded the run: its result still lands in the
    // result box.
    QTRY_COMPARE(TextOf(m_window.get(), kStatusLabel), QStringLiteral("获取成功"));
    QCOMPARE(TextOf(m_window.get(), kResultBox), QStringLiteral("http://media.example/after-cancel.mp4"));
}

// Three buttons times three result texts give nine rows. Each button has its own refusal message,
// expected whatever text makes the result unusable.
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
        SetTextOf(m_window.get(), kResultBox, result);
    } else {
        SetTextOf(m_window.get(), kResultBox, QString());
    }
    // A known clipboard value shows whether the refused action wrote to the clipboard anyway.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    MessageBoxAnswerer answerer;
    Click(button);
    QCOMPARE(answerer.texts(), QStringList{message});
    QCOMPARE(answerer.last().title, QStringLiteral("提示 :"));
    QCOMPARE(answerer.last().captions, QStringList{QStringLiteral("知道了")});
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    // A null result row was set as an empty text, so the box is expected to stay empty.
    QCOMPARE(TextOf(m_window.get(), kResultBox), result.isNull() ? QString() : result);
    QVERIFY(m_window->isVisible());
}

void MainWindowTests::copyPutsWholeResultOnClipboard_data() {
    QTest::addColumn<QString>("result");
    QTest::addRow("address") << QStringLiteral("http://media.example/v/1.mp4?token=a&b=c");
    // Text that merely contains "http" is still copied whole, with no address picked out of it.
    QTest::addRow("http in the middle") << QStringLiteral("看这里 xx http yy 结束");
}

void MainWindowTests::copyPutsWholeResultOnClipboard() {
    QFETCH(QString, result);
    SetTextOf(m_window.get(), kResultBox, result);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    MessageBoxAnswerer answerer;
    Click(QStringLiteral("按钮EX2"));
    QCOMPARE(answerer.texts(), QStringList{QStringLiteral("复制成功！")});
    QCOMPARE(QGuiApplication::clipboard()->text(), result);
    QCOMPARE(TextOf(m_window.get(), kResultBox), result);
}

void MainWindowTests::watchOpensThePlayerModally() {
    // Points at the fixture service's own base address, so the player has a reachable address to
    // open.
    const QString address =
        QString::fromStdString(m_service->BaseAddress()) + QStringLiteral("media/none.mp4");
    SetTextOf(m_window.get(), kResultBox, address);
    MessageBoxAnswerer answerer;
    QString playerClass;
    // Click blocks while the modal player runs its own event loop. This timer fires inside that
    // loop every 10 milliseconds, notes the player's class and closes it, which lets Click return.
    QTimer closer;
    closer.setInterval(10);
    connect(&closer, &QTimer::timeout, this, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->inherits("app::PlayerWindow") && modal->isVisible()) {
            playerClass = QString::fromLatin1(modal->metaObject()->className());
            modal->close();
        }
    });
    closer.start();
    Click(QStringLiteral("按钮EX3"));
    // The click returns only once the player window is gone.
    QCOMPARE(playerClass, QStringLiteral("app::PlayerWindow"));
    QCOMPARE(answerer.count(), 0);
    QCOMPARE(TextOf(m_window.get(), kResultBox), address);
}

void MainWindowTests::downloadOffersTheResultAddress() {
    SetTextOf(m_window.get(), kResultBox, QStringLiteral("http://media.example/files/clip-42.mp4"));
    MessageBoxAnswerer answerer;
    Click(QStringLiteral("按钮EX4"));
    QCOMPARE(answerer.count(), 0);
    QWidget* chooser = nullptr;
    // Unlike the player, the save dialog does not block Click, so the test polls until the child
    // named downloadSaveDialog exists and is visible.
    QTRY_VERIFY((chooser = m_window->findChild<QWidget*>(QStringLiteral("downloadSaveDialog"))) &&
                chooser->isVisible());
    auto* dialog = qobject_cast<QFileDialog*>(chooser);
    QVERIFY(dialog != nullptr);
    // The dialog's preselected file name must end with the last path segment of the result
    // address.
    QVERIFY2(dialog->selectedFiles().value(0).endsWith(QStringLiteral("clip-42.mp4")),
             qPrintable(dialog->selectedFiles().value(0)));
    // Rejecting closes the dialog without saving, so no download starts before cleanup.
    dialog->reject();
}

// Creates the application object and runs every private slot in declaration order, with init and
// cleanup around each.
QTEST_MAIN(MainWindowTests)
#include "MainWindowTests.moc"
