// The application's timed paths, each beside a baseline measured in the same run:
//  (a) a Parse press until the status label reads "获取成功", against a fixture service that
//      answers at once; baseline: the same two GETs made by plain libcurl in this program;
//  (b) constructing and showing MainWindow until it is exposed and painted; baseline: a bare
//      Qt window of the same size. Also with the kit's look given by a style sheet instead of
//      the kit's style (b2);
//  (c) painting the whole main window, as the program skins it (the kit's style) and with the
//      same look from a style sheet (c2); baseline: the same controls in plain Qt widgets;
//  (d) the same for the skinned controls alone, without the window's pictures (d2 the style
//      sheet).
// Prints the ratio of each case to its baseline at the end.

#include "CaseTimes.h"
#include "app/MainWindow.h"
#include "app/ResolveWorker.h"
#include "app/ServiceContract.h"
#include "app/kit/Controls.h"
#include "app/kit/Style.h"
#include "base/Curl.h"
#include "support/ParsingServiceFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>
#include <QtTest>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <curl/curl.h>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>

using app::ApiAddress;
using app::MainWindow;
using app::RunningResolveWorkers;

namespace {

fixture::ParsingServiceFixture* service = nullptr;
const std::string kPage = "http://video.example/watch/sample";
const char* const kReply = R"({"status":"1","info":"ok","data":"http://media.example/sample.mp4"})";

// Runs the event loop until `done` holds (or ten seconds pass), sleeping while no event is
// due so that the waiting does not take the processor from the run being measured.
template <typename Condition> bool SpinUntil(Condition done) {
    QElapsedTimer clock;
    clock.start();
    QTimer tick; // wakes the loop now and then, so the time-out is noticed
    tick.start(50);
    while (!done()) {
        if (clock.elapsed() > 10000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void ParseToSuccess(benchmark::State& state) {
    MainWindow window(service->BaseAddress());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        state.SkipWithError("window not exposed");
        return;
    }
    const QString success = QStringLiteral("获取成功");
    for (auto _ : state) {
        window.OnParseClicked(); // what a click on the Parse button runs
        if (!SpinUntil([&] { return window.statusText() == success; })) {
            state.SkipWithError("no outcome");
            break;
        }
        // The run ends right after its last write; let it finish, untimed, before the next press.
        state.PauseTiming();
        while (RunningResolveWorkers() != 0) {
            std::this_thread::yield();
        }
        state.ResumeTiming();
    }
}

size_t Collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

std::string CurlGet(const std::string& url) {
    std::string body;
    const base::CurlEasy curl(curl_easy_init());
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    curl_easy_perform(curl.get());
    return body;
}

void TwoPlainCurlGets(benchmark::State& state) {
    const std::string api = ApiAddress(service->BaseAddress(), kPage);
    for (auto _ : state) {
        benchmark::DoNotOptimize(CurlGet(service->BaseAddress()));
        benchmark::DoNotOptimize(CurlGet(api));
    }
}

void MainWindowShown(benchmark::State& state) {
    for (auto _ : state) {
        auto window = std::make_unique<MainWindow>(service->BaseAddress());
        window->show();
        benchmark::DoNotOptimize(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents();
    }
}

void BareWindowShown(benchmark::State& state) {
    for (auto _ : state) {
        auto window = std::make_unique<QWidget>();
        window->resize(479, 401);
        window->show();
        benchmark::DoNotOptimize(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents();
    }
}

// The kit's look as an application style sheet over the plain style: the alternative to the
// kit's style (app/kit/Style.h). It gives the same pictures, to within antialiasing and the
// icon button's plate, and the same sizes.
constexpr char kKitStyleSheet[] = R"(
app--kit--Label { color: #10263a; }
app--kit--LineEditBox, app--kit--TextEditBox {
    background: rgba(255, 255, 255, 225); border: 1px solid #7fa2c2; border-radius: 3px;
}
app--kit--LineEditBox:focus, app--kit--TextEditBox:focus { border-color: #2f74b0; }
app--kit--LineEditBox QLineEdit, app--kit--TextEditBox QPlainTextEdit,
app--kit--TextEditBox QWidget#qt_scrollarea_viewport {
    background: transparent; border: none; color: #1d2b38;
    selection-background-color: #3d84c6; selection-color: white;
}
app--kit--TextButton {
    border: 1px solid #5f8db5; border-radius: 4px; color: #123049; padding: 0px 2px; outline: none;
    background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #fdfeff, stop: 1 #cfe2f3);
}
app--kit--MessageBox app--kit--TextButton { min-width: 90px; min-height: 28px; }
app--kit--TextButton:focus { border-color: #2f74b0; }
app--kit--TextButton:hover {
    border-color: #2f74b0;
    background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #ffffff, stop: 1 #b9d7f2);
}
app--kit--TextButton:pressed {
    background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #a9cbe9, stop: 1 #e4f0fb);
    padding: 1px 1px 0px 3px;
}
app--kit--TextButton:disabled { border-color: #a9b8c5; color: #8a99a6; }
app--kit--GroupBox {
    background: rgba(255, 255, 255, 70); border: 1px solid rgba(70, 110, 150, 150); border-radius: 5px;
}
app--kit--IconButton[skinned="true"] {
    background: rgba(255, 255, 255, 120); border: 1px solid rgba(70, 110, 150, 120); border-radius: 8px;
    margin: 1px; outline: 1px dotted #2f74b0; outline-radius: 7px;
}
app--kit--IconButton[skinned="true"]:hover {
    background: rgba(255, 255, 255, 200); border-color: rgba(70, 110, 150, 200);
}
app--kit--IconButton[skinned="true"]:pressed { background: rgba(200, 220, 240, 210); }
)";

// While it lives, the application draws the kit from kKitStyleSheet over the style beneath the
// kit's style, instead of with the kit's style.
class StyleSheetInstead {
public:
    StyleSheetInstead() {
        app::kit::InstallStyle();
        const auto* kitStyle = qobject_cast<const QProxyStyle*>(QApplication::style());
        m_baseStyle = kitStyle != nullptr ? kitStyle->baseStyle()->name() : QApplication::style()->name();
        QApplication::setStyle(QStyleFactory::create(m_baseStyle));
        qApp->setStyleSheet(QString::fromUtf8(kKitStyleSheet));
    }
    ~StyleSheetInstead() {
        qApp->setStyleSheet(QString());
        try {
            QApplication::setStyle(new app::kit::Style(m_baseStyle));
        } catch (const std::bad_alloc&) {
            // Out of memory: the plain style stays.
        }
    }
    StyleSheetInstead(const StyleSheetInstead&) = delete;
    StyleSheetInstead& operator=(const StyleSheetInstead&) = delete;

private:
    QString m_baseStyle;
};

void MainWindowShownStyleSheet(benchmark::State& state) {
    const StyleSheetInstead sheet;
    MainWindowShown(state);
}

// Paints `parts` of the shown `window` into images, over and over; the whole window (its
// background picture and every control) when `parts` is empty.
void PaintLoop(benchmark::State& state, QWidget& window, const QList<QWidget*>& parts) {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        state.SkipWithError("window not exposed");
        return;
    }
    const QList<QWidget*> painted = parts.isEmpty() ? QList<QWidget*>{&window} : parts;
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        for (QWidget* part : painted) {
            part->render(&image);
        }
        benchmark::DoNotOptimize(image.bits());
    }
}

// The skinned controls of the main window: its group boxes (with the edit boxes, labels and text
// buttons in them) and its icon button.
QList<QWidget*> KitControls(const MainWindow& window) {
    QList<QWidget*> controls;
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (qobject_cast<app::kit::GroupBox*>(child) != nullptr ||
            (qobject_cast<app::kit::IconButton*>(child) != nullptr && child->property("skinned").toBool())) {
            controls.append(child);
        }
    }
    return controls;
}

// The main window painted whole into an image, as a screen update of the whole window paints it.
void MainWindowPainted(benchmark::State& state) {
    MainWindow window(service->BaseAddress());
    PaintLoop(state, window, {});
}

void MainWindowPaintedStyleSheet(benchmark::State& state) {
    const StyleSheetInstead sheet;
    MainWindowPainted(state);
}

// Only the main window's skinned controls, without the window's pictures.
void KitControlsPainted(benchmark::State& state) {
    MainWindow window(service->BaseAddress());
    PaintLoop(state, window, KitControls(window));
}

void KitControlsPaintedStyleSheet(benchmark::State& state) {
    const StyleSheetInstead sheet;
    KitControlsPainted(state);
}

// The same controls at the same places in plain Qt widgets without a skin; `parts` receives the
// counterparts of KitControls.
std::unique_ptr<QWidget> PlainReplica(QList<QWidget*>& parts) {
    auto window = std::make_unique<QWidget>();
    window->resize(479, 401);
    auto* group1 = new QFrame(window.get());
    group1->setFrameShape(QFrame::StyledPanel);
    group1->setGeometry(8, 44, 464, 80);
    (new QLabel(QStringLiteral("视频地址："), group1))->setGeometry(1, 32, 71, 32);
    (new QLineEdit(QStringLiteral("http://video.example/watch/sample"), group1))
        ->setGeometry(62, 31, 312, 32);
    (new QPushButton(QStringLiteral("立即解析"), group1))->setGeometry(382, 31, 72, 32);
    auto* group2 = new QFrame(window.get());
    group2->setFrameShape(QFrame::StyledPanel);
    group2->setGeometry(8, 106, 464, 160);
    (new QPlainTextEdit(QStringLiteral("这里显示解析出来的真实地址...."), group2))
        ->setGeometry(8, 25, 448, 88);
    (new QLabel(group2))->setGeometry(320, 73, 128, 32);
    (new QPushButton(QStringLiteral("复制地址"), group2))->setGeometry(72, 117, 72, 32);
    (new QPushButton(QStringLiteral("在线观看"), group2))->setGeometry(182, 117, 88, 32);
    (new QPushButton(QStringLiteral("下载视频"), group2))->setGeometry(306, 117, 80, 32);
    (new QLabel(window.get()))->setGeometry(8, 264, 465, 80);
    auto* close = new QPushButton(window.get());
    close->setGeometry(423, 3, 50, 50);
    parts = {group1, group2, close};
    return window;
}

void PlainReplicaPainted(benchmark::State& state) {
    QList<QWidget*> parts;
    const std::unique_ptr<QWidget> window = PlainReplica(parts);
    PaintLoop(state, *window, {});
}

void PlainReplicaControlsPainted(benchmark::State& state) {
    QList<QWidget*> parts;
    const std::unique_ptr<QWidget> window = PlainReplica(parts);
    PaintLoop(state, *window, parts);
}

// One case's real time relative to its baseline's.
void PrintRatio(const CaseTimes& times, const char* label, const std::string& measured,
                const std::string& baseline) {
    const double m = times.RealTime(measured + "/real_time");
    const double b = times.RealTime(baseline + "/real_time");
    if (m > 0 && b > 0) {
        std::printf("%-40s %.2f  (%s / %s)\n", label, m / b, measured.c_str(), baseline.c_str());
    }
}

} // namespace

BENCHMARK(ParseToSuccess)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(TwoPlainCurlGets)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(MainWindowShown)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(MainWindowShownStyleSheet)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BareWindowShown)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(MainWindowPainted)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(MainWindowPaintedStyleSheet)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(PlainReplicaPainted)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(KitControlsPainted)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(KitControlsPaintedStyleSheet)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(PlainReplicaControlsPainted)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    base::EnsureCurl();
    fixture::ParsingServiceFixture fixture;
    fixture.SetApiReply({kReply});
    service = &fixture;

    benchmark::Initialize(&argc, argv);
    CaseTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    std::printf("\nratios (goal <= 1.5):\n");
    PrintRatio(times, "(a) Parse to 获取成功 / two libcurl GETs", "ParseToSuccess", "TwoPlainCurlGets");
    PrintRatio(times, "(b) MainWindow shown / bare window", "MainWindowShown", "BareWindowShown");
    PrintRatio(times, "(b2) ... with the style sheet", "MainWindowShownStyleSheet", "BareWindowShown");
    PrintRatio(times, "(c) MainWindow painted / plain replica", "MainWindowPainted", "PlainReplicaPainted");
    PrintRatio(times, "(c2) ... with the style sheet", "MainWindowPaintedStyleSheet", "PlainReplicaPainted");
    PrintRatio(times, "(d) skinned controls painted / plain", "KitControlsPainted",
               "PlainReplicaControlsPainted");
    PrintRatio(times, "(d2) ... with the style sheet", "KitControlsPaintedStyleSheet",
               "PlainReplicaControlsPainted");
    benchmark::Shutdown();
    service = nullptr;
    return 0;
}
