// The skinned-window kit: the window frame, the controls and the message box.

#include "AppTestSupport.h"
#include "app/SkinnedMessageBox.h"
#include "app/kit/Controls.h"
#include "app/kit/MessageBox.h"
#include "app/kit/SkinnedWindow.h"
#include "app/kit/Style.h"

#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>
#include <memory>

using app::MessagePicture;
using app::SkinnedMessageBox;

using apptest::MessageBoxAnswerer;

// Each private slot is one QtTest test; a slot ending in _data supplies rows that the same-named
// test reads with QFETCH.
class KitTests : public QObject {
    Q_OBJECT

private slots:
    void frameIsAFramelessTaskbarWindow();
    void frameDraggedByItsBackgroundMoves();
    void frameCloseControlRejects();
    void frameEscapeRespectsSetting();
    void frameDrawsItsBackgroundPicture();
    void editBoxTextProperty_data();
    void editBoxTextProperty();
    void editBoxHoldsAVeryLongText();
    void multiLineBoxWrapsLongTextsAnywhere_data();
    void multiLineBoxWrapsLongTextsAnywhere();
    void editBoxReportsClicksBeforeHandlingThem();
    void editBoxDropReplacesText_data();
    void editBoxDropReplacesText();
    void iconButtonPicturesFollowTheMouse();
    void styleSkinsTheKitsControlsOnly();
    void messageBoxReturnsPositionOfPressedCaption_data();
    void messageBoxReturnsPositionOfPressedCaption();
    void messageBoxClosedWithoutAButtonReturnsZero();
    void messageBoxShowsLineBreaksAndPicture();
    void messageBoxCutsHugeTexts_data();
    void messageBoxCutsHugeTexts();
    void skinnedMessageBoxFromAWorkerThread();
};

void KitTests::frameIsAFramelessTaskbarWindow() {
    app::kit::SkinnedWindow window;
    window.resize(300, 200);
    window.show();
    // qWaitForWindowExposed makes the flag checks apply to a window that really exists on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.windowType(), Qt::Window);
    QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(!window.windowFlags().testFlag(Qt::Tool));

    // A window first made as a tool window becomes a normal one with a taskbar button.
    QWidget tool(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    tool.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tool));
    // Both the widget's type and its native window's flags are checked, and the window must remain
    // shown after the conversion.
    app::kit::SkinnedWindow::ShowInTaskbar(&tool);
    QCOMPARE(tool.windowType(), Qt::Window);
    QVERIFY(tool.windowHandle() != nullptr);
    QCOMPARE(tool.windowHandle()->flags() & Qt::WindowType_Mask, Qt::Window);
    QVERIFY(tool.isVisible());
}

void KitTests::frameDraggedByItsBackgroundMoves() {
    app::kit::SkinnedWindow window;
    window.setGeometry(100, 100, 300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QPoint start = window.pos();
    QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(50, 50));
    // Built by hand so the move carries the held left button; the drag is 40 right and 30 down
    // from the press at (50, 50).
    QMouseEvent move(QEvent::MouseMove, QPointF(90, 80), window.mapToGlobal(QPointF(90, 80)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &move);
    QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(90, 80));
    // QTRY polls because the window system may apply the move after a delay.
    QTRY_COMPARE(window.pos(), start + QPoint(40, 30));
}

void KitTests::frameCloseControlRejects() {
    app::kit::SkinnedWindow window;
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.closeControl() != nullptr);
    QCOMPARE(window.closeControl()->objectName(), QStringLiteral("closeControl"));
    QVERIFY(!window.closeControl()->currentPicture().isNull());
    // The close control sits in the top-right corner.
    QCOMPARE(window.closeControl()->geometry().right(), window.width() - 1);
    QCOMPARE(window.closeControl()->geometry().top(), 0);
    // The zero-delay timer queues the click to run inside exec()'s event loop; a direct click
    // would come before exec() starts.
    QTimer::singleShot(0, window.closeControl(), &QAbstractButton::click);
    QCOMPARE(window.exec(), int(QDialog::Rejected));
    QVERIFY(!window.isVisible());
}

void KitTests::frameEscapeRespectsSetting() {
    app::kit::SkinnedWindow window;
    window.resize(200, 100);
    window.setClosesOnEscape(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The same shown window is tested with the setting off and then on, so only the setting
    // differs between the two key presses.
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(window.isVisible());
    window.setClosesOnEscape(true);
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(!window.isVisible());
}

void KitTests::frameDrawsItsBackgroundPicture() {
    // A two-colour picture: the frame covers the window with it instead of its plain fill.
    QPixmap picture(100, 100);
    picture.fill(QColor(200, 30, 30));
    app::kit::SkinnedWindow window;
    window.setBackgroundPixmap(picture);
    window.resize(300, 150);
    // grab renders without showing the window; both sample points lie outside the picture's own
    // 100 x 100 area, so the whole window must be covered with it.
    const QImage image = window.grab().toImage();
    QCOMPARE(image.pixelColor(150, 100), QColor(200, 30, 30));
    QCOMPARE(image.pixelColor(10, 140), QColor(200, 30, 30));
}

void KitTests::editBoxTextProperty_data() {
    QTest::addColumn<bool>("multiLine");
    QTest::addColumn<QString>("text");
    QTest::addRow("single-line ascii") << false << QStringLiteral("http://video.example/watch/1");
    // Includes non-ASCII text and a query string with "&" and "=" that must survive unchanged.
    QTest::addRow("single-line chinese") << false << QStringLiteral("视频地址 http://例子.example/?a=1&b=2");
    QTest::addRow("multi-line") << true << QStringLiteral("第一行\n第二行 http://x");
}

void KitTests::editBoxTextProperty() {
    QFETCH(bool, multiLine);
    QFETCH(QString, text);
    std::unique_ptr<app::kit::EditBox> box;
    if (multiLine) {
        auto textBox = std::make_unique<app::kit::TextEditBox>();
        QCOMPARE(textBox->editor(), textBox->textEdit());
        box = std::move(textBox);
    } else {
        auto lineBox = std::make_unique<app::kit::LineEditBox>();
        QCOMPARE(lineBox->editor(), lineBox->lineEdit());
        box = std::move(lineBox);
    }
    QSignalSpy changed(box.get(), &app::kit::EditBox::textChanged);
    // setProperty returns true only for a declared Qt property, so this also checks that "text" is
    // one.
    QVERIFY(box->setProperty("text", text));
    QCOMPARE(box->property("text").toString(), text);
    QCOMPARE(box->text(), text);
    // Exactly one textChanged, carrying the new text, for one property write.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), text);
}

void KitTests::multiLineBoxWrapsLongTextsAnywhere_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("anywhere");
    QTest::addRow("short") << 40 << false;
    // 4096 is the last length that keeps word-boundary wrapping; 4097 switches it to WrapAnywhere.
    QTest::addRow("at the limit") << 4096 << false;
    QTest::addRow("past the limit") << 4097 << true;
    // Looking for word boundaries in a megabyte without one took minutes on the GUI thread.
    QTest::addRow("a megabyte") << (1 << 20) << true;
}

void KitTests::multiLineBoxWrapsLongTextsAnywhere() {
    QFETCH(int, length);
    QFETCH(bool, anywhere);
    app::kit::TextEditBox box;
    box.resize(448, 88);
    box.show();
    const QString text(length, QLatin1Char('d'));
    box.setText(text);
    // Lets the layout run before the wrap mode is read.
    QCoreApplication::processEvents();
    QCOMPARE(box.textEdit()->wordWrapMode(),
             anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
    QCOMPARE(box.text(), text);
    // A short text afterwards wraps at word boundaries again, and the long one once more as before.
    box.setText(QStringLiteral("第一行 http://x"));
    QCOMPARE(box.textEdit()->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    box.setText(text);
    QCOMPARE(box.textEdit()->wordWrapMode(),
             anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
}

void KitTests::editBoxHoldsAVeryLongText() {
    app::kit::LineEditBox box;
    // Over a million characters, so this passes only if the box lifts QLineEdit's default
    // 32767-character maximum.
    const QString text = QStringLiteral("http://") + QString(1 << 20, QLatin1Char('a'));
    box.setText(text);
    QCOMPARE(box.text().size(), text.size());
}

void KitTests::editBoxReportsClicksBeforeHandlingThem() {
    app::kit::LineEditBox box;
    box.resize(200, 30);
    box.setText(QStringLiteral("sample"));
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QString textAtClick;
    // The handler reads the text and then clears it; seeing "sample" proves the signal fires
    // before the editor handles the press.
    connect(&box, &app::kit::EditBox::clicked, &box, [&] {
        textAtClick = box.text();
        box.setText({});
    });
    QSignalSpy clicked(&box, &app::kit::EditBox::clicked);
    QTest::mouseClick(box.editor(), Qt::LeftButton, {}, QPoint(20, 10));
    QCOMPARE(clicked.size(), 1);
    // Reported in the box's own coordinates.
    const QPoint at = box.editor()->mapTo(&box, QPoint(20, 10));
    QCOMPARE(clicked.at(0).at(0).toInt(), at.x());
    QCOMPARE(clicked.at(0).at(1).toInt(), at.y());
    QCOMPARE(textAtClick, QStringLiteral("sample"));
    // Still empty after the click, so the editor's own handling of the press restored nothing.
    QVERIFY(box.text().isEmpty());
    // Typing afterwards is not disturbed: keys raise no click.
    QTest::keyClicks(box.editor(), QStringLiteral("http://typed"));
    QCOMPARE(box.text(), QStringLiteral("http://typed"));
    QCOMPARE(clicked.size(), 1);
}

void KitTests::editBoxDropReplacesText_data() {
    QTest::addColumn<bool>("replaceOnDrop");
    QTest::addColumn<bool>("asUrl");
    QTest::addColumn<QString>("expected");
    QTest::addRow("link replaces") << true << true << QStringLiteral("http://dropped.example/v?id=1");
    QTest::addRow("text replaces") << true << false << QStringLiteral("http://dropped.example/v?id=1");
    // With replacing off, the dropped text is inserted at the drop point, after "old".
    QTest::addRow("off: inserted") << false << false << QStringLiteral("oldhttp://dropped.example/v?id=1");
}

void KitTests::editBoxDropReplacesText() {
    QFETCH(bool, replaceOnDrop);
    QFETCH(bool, asUrl);
    QFETCH(QString, expected);
    app::kit::LineEditBox box;
    box.setReplaceOnDrop(replaceOnDrop);
    box.resize(300, 30);
    box.setText(QStringLiteral("old"));
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QMimeData data;
    if (asUrl) {
        data.setUrls({QUrl(QStringLiteral("http://dropped.example/v?id=1"))});
    } else {
        data.setText(QStringLiteral("http://dropped.example/v?id=1"));
    }
    // Drop at the far right, after the old text.
    const QPoint at(box.width() - 5, 15);
    // The enter event must be accepted, or Qt would not deliver the move and drop.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box.editor(), &enter);
    QVERIFY(enter.isAccepted());
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box.editor(), &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box.editor(), &drop);
    QCOMPARE(box.text(), expected);
}

void KitTests::iconButtonPicturesFollowTheMouse() {
    QPixmap normal(8, 8), hover(8, 8), pressed(8, 8);
    normal.fill(Qt::red);
    hover.fill(Qt::green);
    pressed.fill(Qt::blue);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The setters take file paths, so the pictures go through a temporary directory.
    QVERIFY(normal.save(dir.filePath("n.png")) && hover.save(dir.filePath("h.png")) &&
            pressed.save(dir.filePath("p.png")));
    app::kit::IconButton button;
    button.setNormalPicture(dir.filePath("n.png"));
    button.setHoverPicture(dir.filePath("h.png"));
    button.setPressedPicture(dir.filePath("p.png"));
    button.resize(40, 40);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    // Samples the centre of the 8 x 8 picture to tell which one is current.
    auto colour = [&] { return button.currentPicture().toImage().pixelColor(4, 4); };
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave); // wherever the pointer started
    QCOMPARE(colour(), QColor(Qt::red));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), button.mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(&button, &enter);
    QCOMPARE(colour(), QColor(Qt::green));
    // setDown shows the pressed picture without clicking.
    button.setDown(true);
    QCOMPARE(colour(), QColor(Qt::blue));
    button.setDown(false);
    QApplication::sendEvent(&button, &leave);
    QCOMPARE(colour(), QColor(Qt::red));
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    // A final real click shows the button still emits clicked after all the picture changes.
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicked.size(), 1);
}

void KitTests::styleSkinsTheKitsControlsOnly() {
    // A kit button and a plain Qt button side by side, and a kit edit box: the kit's style draws
    // the kit's skin on the kit's controls and leaves the plain button to the style beneath.
    QWidget window;
    window.resize(300, 80);
    auto* kitButton = new app::kit::TextButton(QStringLiteral("立即解析"), &window);
    kitButton->setGeometry(0, 0, 72, 32);
    auto* plainButton = new QPushButton(QStringLiteral("立即解析"), &window);
    plainButton->setGeometry(100, 0, 72, 32);
    auto* box = new app::kit::LineEditBox(&window);
    box->setGeometry(0, 40, 200, 32);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(qobject_cast<app::kit::Style*>(QApplication::style()) != nullptr);

    // Disabled, so that neither the pointer nor the focus changes the border.
    kitButton->setEnabled(false);
    plainButton->setEnabled(false);
    const QColor disabledBorder(0xa9, 0xb8, 0xc5);
    // (36, 0) is the top edge at the middle of the 72-pixel-wide button.
    QCOMPARE(kitButton->grab().toImage().pixelColor(36, 0), disabledBorder);
    QVERIFY(plainButton->grab().toImage().pixelColor(36, 0) != disabledBorder);
    // Kit buttons are wider than the style beneath makes them, and at least 76 x 30.
    QCOMPARE(kitButton->sizeHint().width(), plainButton->sizeHint().width() + 16);
    QVERIFY(kitButton->sizeHint().height() >= 30);

    // The edit box's border shows where the focus is.
    window.setFocus();
    QCOMPARE(box->grab().toImage().pixelColor(100, 0), QColor(0x7f, 0xa2, 0xc2));
    box->editor()->setFocus();
    // QTRY because the repaint after gaining focus may come later.
    QTRY_COMPARE(box->grab().toImage().pixelColor(100, 0), QColor(0x2f, 0x74, 0xb0));
}

void KitTests::messageBoxReturnsPositionOfPressedCaption_data() {
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QString>("press");
    QTest::addColumn<int>("expected");
    QTest::addRow("single") << QStringList{"知道了"} << "知道了" << 1;
    QTest::addRow("first of two") << QStringList{"关闭软件", "手贱点错"} << "关闭软件" << 1;
    QTest::addRow("second of two") << QStringList{"关闭软件", "手贱点错"} << "手贱点错" << 2;
    // The expected result is the 1-based position of the pressed caption in the list.
    QTest::addRow("third of three") << QStringList{"一", "二", "三"} << "三" << 3;
}

void KitTests::messageBoxReturnsPositionOfPressedCaption() {
    QFETCH(QStringList, captions);
    QFETCH(QString, press);
    QFETCH(int, expected);
    MessageBoxAnswerer answerer(press);
    const int result = app::kit::ShowMessageBox(QStringLiteral("提示 :"), QStringLiteral("正文"), captions,
                                                MessagePicture());
    QCOMPARE(result, expected);
    // The answerer saw exactly one box, with the captions and title passed in.
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().captions, captions);
    QCOMPARE(answerer.last().title, QStringLiteral("提示 :"));
}

void KitTests::messageBoxClosedWithoutAButtonReturnsZero() {
    app::kit::MessageBox box(QStringLiteral("提示 :"), QStringLiteral("x"), {QStringLiteral("关闭软件")},
                             MessagePicture());
    // Queued so the click lands inside Run's event loop; closing without a caption yields 0.
    QTimer::singleShot(0, box.closeControl(), &QAbstractButton::click);
    QCOMPARE(box.Run(), 0);
}

void KitTests::messageBoxShowsLineBreaksAndPicture() {
    app::kit::MessageBox box(QStringLiteral("提示 :"), QStringLiteral("第一行\r\n\r\n第三行"),
                             {QStringLiteral("知道了")}, MessagePicture());
    QCOMPARE(box.objectName(), QStringLiteral("SkinnedMessageBox"));
    // "\r\n" pairs become "\n", so the two breaks make one empty line between the texts.
    QCOMPARE(box.text(), QStringLiteral("第一行\n\n第三行"));
    QCOMPARE(box.title(), QStringLiteral("提示 :"));
    // The message picture is the embedded 575 x 523 JPEG, and the box is drawn on it.
    QPixmap picture;
    QVERIFY(picture.loadFromData(MessagePicture()));
    QCOMPARE(picture.size(), QSize(575, 523));
    QVERIFY(!box.backgroundPixmap().isNull());
    QCOMPARE(box.backgroundPixmap().size(), QSize(575, 523));
    // The text label is tall enough for three lines.
    auto* text = box.findChild<QLabel*>(QStringLiteral("messageText"));
    QVERIFY(text != nullptr);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // The label's height must be at least three font lines once the box is laid out and shown.
    QVERIFY(text->height() >= 3 * text->fontMetrics().height());
}

void KitTests::messageBoxCutsHugeTexts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const QString ellipsis(QChar(0x2026));
    // Exactly 2000 non-ASCII characters stay whole, so the limit counts characters, not bytes.
    QTest::addRow("2000 characters stay") << QString(2000, QChar(0x4e2d)) << QString(2000, QChar(0x4e2d));
    QTest::addRow("a megabyte is cut")
        << QString(1 << 20, QLatin1Char('x')) << QString(2000, QLatin1Char('x')) + ellipsis;
    QTest::addRow("20 lines stay") << QStringLiteral("line\r\n").repeated(19) + QStringLiteral("end")
                                   << QStringLiteral("line\n").repeated(19) + QStringLiteral("end");
    // 100 lines after "\r\n" becomes "\n": the first 19 lines with their breaks, then the 20th
    // line's "line" and the ellipsis.
    QTest::addRow("100 lines are cut")
        << QStringLiteral("line\r\n").repeated(100)
        << QStringLiteral("line\n").repeated(19) + QStringLiteral("line") + ellipsis;
}

void KitTests::messageBoxCutsHugeTexts() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    MessageBoxAnswerer answerer;
    // The answerer built without a caption ends this single-button box with result 1.
    QCOMPARE(app::kit::ShowMessageBox(QStringLiteral("提示 :"), text, {QStringLiteral("知道了")},
                                      MessagePicture()),
             1);
    QCOMPARE(answerer.last().text, shown);
}

void KitTests::skinnedMessageBoxFromAWorkerThread() {
    MessageBoxAnswerer answerer(QStringLiteral("手贱点错"));
    // Atomic because the worker writes it while the GUI thread polls it.
    std::atomic<int> result{-1};
    std::thread worker([&] {
        result = SkinnedMessageBox("提示 :", "来自工作线程", {"关闭软件", "手贱点错"}, MessagePicture());
    });
    // QTRY processes events while it waits, keeping the GUI thread free to show and answer the box
    // asked for by the worker; joining first could block that; the limit is 10 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(result.load(), 2, 10000);
    worker.join();
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().text, QStringLiteral("来自工作线程"));
}

// QTEST_MAIN creates the application and runs every test slot; the .moc include is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(KitTests)
#include "KitTests.moc"
