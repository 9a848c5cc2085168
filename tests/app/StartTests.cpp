// What the program is told at start (the service address from --service or
// VIDEO_RESOLVER_SERVICE, --help; through the launcher too) and Qt's own texts in Chinese: the real address
// box's context menu and the real save dialog read back, on the offscreen platform.

#include "AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/StartOptions.h"
#include "app/Translations.h"
#include "app/kit/Controls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QtTest>
#include <memory>

using app::InstallQtTranslations;
using app::kServiceEnvironmentVariable;
using app::MainWindow;
using app::ParseStartOptions;
using app::ServiceAddressFrom;
using app::StartOptions;

namespace {

const std::string kBuiltIn = "http://127.0.0.1:8765/";

bool HasChinese(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff) {
            return true;
        }
    }
    return false;
}

// The texts of the context menu Qt gives a line edit, separators left out.
QStringList ContextMenuTexts(QLineEdit* edit) {
    std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            texts.append(action->text().section(QLatin1Char('\t'), 0, 0)); // without the shortcut
        }
    }
    return texts;
}

struct ProgramRun {
    int exitCode = -1;
    QString output;
    QString errors;
};

ProgramRun RunProgram(const QString& path, const QStringList& arguments,
                      const QString& variable = QString()) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QString::fromLatin1(kServiceEnvironmentVariable));
    if (!variable.isNull()) {
        environment.insert(QString::fromLatin1(kServiceEnvironmentVariable), variable);
    }
    program.setProcessEnvironment(environment);
    program.start(path, arguments);
    ProgramRun run;
    if (program.waitForFinished(20000) && program.exitStatus() == QProcess::NormalExit) {
        run.exitCode = program.exitCode();
    } else {
        program.kill();
        program.waitForFinished();
    }
    run.output = QString::fromUtf8(program.readAllStandardOutput());
    run.errors = QString::fromUtf8(program.readAllStandardError());
    return run;
}

} // namespace

class StartTests : public QObject {
    Q_OBJECT

private slots:
    void serviceAddressForms_data();
    void serviceAddressForms();
    void commandLineAndVariable_data();
    void commandLineAndVariable();
    void programAnswersWithoutADisplay_data();
    void programAnswersWithoutADisplay();

    void debianShipsTheChineseCatalogues();
    void chosenLocale_data();
    void chosenLocale();
    void addressBoxMenuIsChinese();
    void saveDialogIsChinese();
};

void StartTests::serviceAddressForms_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("address"); // null: refused
    auto row = [](const char* name, const char* given, const char* address) {
        QTest::newRow(name) << QString::fromUtf8(given) << (address ? QString::fromUtf8(address) : QString());
    };
    row("as built in", "http://127.0.0.1:8765/", "http://127.0.0.1:8765/");
    row("last slash added", "http://127.0.0.1:9000", "http://127.0.0.1:9000/");
    row("https with a path", "https://svc.example/api", "https://svc.example/api/");
    row("letter case of scheme and host", "HTTP://Svc.Example:81/Go/", "http://svc.example:81/Go/");
    row("IPv6 loopback", "http://[::1]:9000", "http://[::1]:9000/");
    row("empty", "", nullptr);
    row("no scheme", "127.0.0.1:8765", nullptr);
    row("ftp", "ftp://svc.example/", nullptr);
    row("javascript", "javascript:alert(1)", nullptr);
    row("no host", "http:///go/", nullptr);
    row("user and password", "http://user:secret@svc.example/", nullptr);
    row("query", "http://svc.example/?a=1", nullptr);
    row("fragment", "http://svc.example/#top", nullptr);
    row("port out of range", "http://svc.example:99999/", nullptr);
    row("port not a number", "http://svc.example:port/", nullptr);
    row("blank in the host", "http://svc example/", nullptr);
}

void StartTests::serviceAddressForms() {
    QFETCH(QString, given);
    QFETCH(QString, address);
    const std::optional<std::string> result = ServiceAddressFrom(given.toStdString());
    if (address.isNull()) {
        QVERIFY2(!result, result ? result->c_str() : "");
    } else {
        QVERIFY(result);
        QCOMPARE(QString::fromStdString(*result), address);
    }
}

void StartTests::commandLineAndVariable_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("variable"); // null: not set
    QTest::addColumn<bool>("strict");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("help");
    QTest::addColumn<QString>("error"); // a part of the error; empty: none
    QTest::addRow("nothing given") << QStringList{} << QString() << true << QString::fromStdString(kBuiltIn)
                                   << false << QString();
    QTest::addRow("empty variable counts as unset") << QStringList{} << QStringLiteral("") << true
                                                    << QString::fromStdString(kBuiltIn) << false << QString();
    QTest::addRow("variable") << QStringList{} << QStringLiteral("http://10.0.0.5:8080") << true
                              << QStringLiteral("http://10.0.0.5:8080/") << false << QString();
    QTest::addRow("--service over the variable")
        << QStringList{"--service", "http://a.example/"} << QStringLiteral("http://b.example/") << true
        << QStringLiteral("http://a.example/") << false << QString();
    QTest::addRow("the last --service wins")
        << QStringList{"--service=http://a.example/", "--service", "http://c.example"} << QString() << true
        << QStringLiteral("http://c.example/") << false << QString();
    QTest::addRow("bad variable") << QStringList{} << QStringLiteral("svc.example") << true << QString()
                                  << false << QStringLiteral("VIDEO_RESOLVER_SERVICE");
    QTest::addRow("bad --service") << QStringList{"--service", "ftp://svc.example/"} << QString() << true
                                   << QString() << false << QStringLiteral("ftp://svc.example/");
    QTest::addRow("--service without a value")
        << QStringList{"--service"} << QString() << true << QString() << false << QStringLiteral("--service");
    QTest::addRow("unknown argument, strict")
        << QStringList{"--bogus"} << QString() << true << QString() << false << QStringLiteral("--bogus");
    QTest::addRow("unknown argument left to Qt")
        << QStringList{"-platform", "offscreen"} << QString() << false << QString::fromStdString(kBuiltIn)
        << false << QString();
    QTest::addRow("help") << QStringList{"--help"} << QString() << true << QString::fromStdString(kBuiltIn)
                          << true << QString();
}

void StartTests::commandLineAndVariable() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, variable);
    QFETCH(bool, strict);
    QFETCH(QString, address);
    QFETCH(bool, help);
    QFETCH(QString, error);
    std::vector<std::string> list;
    for (const QString& argument : arguments) {
        list.push_back(argument.toStdString());
    }
    const QByteArray value = variable.toUtf8();
    const StartOptions options =
        ParseStartOptions(list, variable.isNull() ? nullptr : value.constData(), kBuiltIn, strict);
    if (error.isEmpty()) {
        QVERIFY2(options.error.empty(), options.error.c_str());
        QCOMPARE(QString::fromStdString(options.serviceAddress), address);
        QCOMPARE(options.showHelp, help);
    } else {
        QVERIFY2(QString::fromStdString(options.error).contains(error), options.error.c_str());
    }
}

void StartTests::programAnswersWithoutADisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("errors");
    QTest::addRow("--help") << QStringList{"--help"} << QString() << 0 << QStringLiteral("--service")
                            << QString();
    QTest::addRow("bad --service") << QStringList{"--service", "nonsense"} << QString() << 2 << QString()
                                   << QStringLiteral("\"nonsense\"");
    QTest::addRow("bad variable") << QStringList{} << QStringLiteral("ftp://x/") << 2 << QString()
                                  << QStringLiteral("VIDEO_RESOLVER_SERVICE");
    QTest::addRow("unknown argument") << QStringList{"-platform", "offscreen", "--bogus"} << QString() << 2
                                      << QString() << QStringLiteral("--bogus");
}

void StartTests::programAnswersWithoutADisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, variable);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, errors);
    // The program, and the launcher kept for its old name, which runs the program beside it.
    for (const QString& path : {QStringLiteral(VR_PROGRAM), QStringLiteral(VR_LAUNCHER)}) {
        const ProgramRun run = RunProgram(path, arguments, variable);
        QVERIFY2(run.exitCode == exitCode, qPrintable(path + QLatin1Char(' ') + run.errors));
        QVERIFY2(run.output.contains(output), qPrintable(run.output));
        QVERIFY2(run.errors.contains(errors), qPrintable(run.errors));
        if (exitCode == 0) {
            // The help names both ways and the built-in address.
            QVERIFY(run.output.contains(QLatin1String("VIDEO_RESOLVER_SERVICE")));
            QVERIFY(run.output.contains(QLatin1String(VR_BUILT_IN_SERVICE)));
        } else {
            QVERIFY(run.output.isEmpty());
        }
    }
}

void StartTests::debianShipsTheChineseCatalogues() {
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* catalogue : {"qtbase_zh_CN.qm", "qtmultimedia_zh_CN.qm"}) {
        QVERIFY2(QFile::exists(directory + QLatin1Char('/') + QLatin1String(catalogue)),
                 qPrintable(QStringLiteral("%1 is missing in %2 (package qt6-translations-l10n)")
                                .arg(QLatin1String(catalogue), directory)));
    }
}

void StartTests::chosenLocale_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("undo"); // the line edit's first menu entry
    QTest::addRow("C locale") << QLocale::c() << QStringLiteral("zh_CN") << QStringLiteral("撤消(&U)");
    QTest::addRow("Chinese") << QLocale(QLocale::Chinese, QLocale::China) << QStringLiteral("zh_CN")
                             << QStringLiteral("撤消(&U)");
    QTest::addRow("English: Qt's source texts, so Chinese")
        << QLocale(QLocale::English, QLocale::UnitedStates) << QStringLiteral("zh_CN")
        << QStringLiteral("撤消(&U)");
    QTest::addRow("Welsh: no translation")
        << QLocale(QLocale::Welsh) << QStringLiteral("zh_CN") << QStringLiteral("撤消(&U)");
    QTest::addRow("German") << QLocale(QLocale::German, QLocale::Germany) << QStringLiteral("de")
                            << QStringLiteral("&Rückgängig");
}

void StartTests::chosenLocale() {
    QFETCH(QLocale, locale);
    QFETCH(QString, chosen);
    QFETCH(QString, undo);
    QVERIFY2(InstallQtTranslations(locale).startsWith(chosen), qPrintable(locale.name()));
    QLineEdit edit;
    QCOMPARE(ContextMenuTexts(&edit).value(0), undo);
    InstallQtTranslations(QLocale::c());
}

void StartTests::addressBoxMenuIsChinese() {
    QCOMPARE(InstallQtTranslations(QLocale::c()), QStringLiteral("zh_CN"));
    MainWindow window;
    auto* box = qobject_cast<app::kit::LineEditBox*>(apptest::Control(&window, apptest::kAddressBox));
    QVERIFY(box != nullptr && box->lineEdit() != nullptr);
    const QStringList texts = ContextMenuTexts(box->lineEdit());
    QVERIFY(texts.size() >= 6);
    for (const QString& text : texts) {
        QVERIFY2(HasChinese(text), qPrintable(texts.join(QLatin1String(" | "))));
    }
    QVERIFY(texts.contains(QStringLiteral("粘贴(&P)")));
}

void StartTests::saveDialogIsChinese() {
    QCOMPARE(InstallQtTranslations(QLocale::c()), QStringLiteral("zh_CN"));
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    apptest::SetTextOf(&window, apptest::kResultBox, QStringLiteral("http://media.example/files/clip.mp4"));
    qobject_cast<QAbstractButton*>(apptest::Control(&window, QStringLiteral("按钮EX4")))->click();
    QFileDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = window.findChild<QFileDialog*>(QStringLiteral("downloadSaveDialog"))) &&
                dialog->isVisible());

    // Every caption of the dialog that Qt writes, read back from the real widgets.
    QStringList captions;
    for (const QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        if (button->isVisible() && !button->text().isEmpty()) {
            captions.append(button->text());
        }
    }
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty()) {
            captions.append(label->text());
        }
    }
    for (const QComboBox* box : dialog->findChildren<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
        for (int i = 0; i < box->count(); ++i) {
            captions.append(box->itemText(i));
        }
    }
    const QString shown = captions.join(QLatin1String(" | "));
    QVERIFY2(captions.size() >= 5, qPrintable(shown));
    for (const QString& caption : captions) {
        QVERIFY2(HasChinese(caption), qPrintable(shown));
    }
    QVERIFY2(captions.contains(QStringLiteral("保存(&S)")) || captions.contains(QStringLiteral("保存")),
             qPrintable(shown));
    QVERIFY2(captions.contains(QStringLiteral("取消")), qPrintable(shown));
    dialog->reject();
}

QTEST_MAIN(StartTests)
#include "StartTests.moc"
