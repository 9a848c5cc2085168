// The application's two timed paths, each beside a baseline measured in the same run:
//  (a) a Parse press until the status label reads "获取成功", against a fixture service that
//      answers at once; baseline: the same two GETs made by plain libcurl in this program;
//  (b) constructing and showing MainWindow until it is exposed and painted; baseline: a bare
//      Qt window of the same size.
// Prints the ratio of each case to its baseline at the end.

#include "CaseTimes.h"
#include "app/MainWindow.h"
#include "app/ResolveWorker.h"
#include "app/ServiceContract.h"
#include "support/ParsingServiceFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <curl/curl.h>
#include <map>
#include <memory>
#include <string>
#include <thread>

using app::ApiAddress;
using app::MainWindow;
using app::RunningResolveWorkers;

namespace {

fixture::ParsingServiceFixture* service = nullptr;
const std::string Page = "http://video.example/watch/sample";
const char* const Reply = R"({"status":"1","info":"ok","data":"http://media.example/sample.mp4"})";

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
    auto* parse = window.findChild<QAbstractButton*>(QStringLiteral("按钮EX1"));
    auto* status = window.findChild<QLabel*>(QStringLiteral("标签EX2"));
    const QString success = QStringLiteral("获取成功");
    for (auto _ : state) {
        parse->click();
        if (!SpinUntil([&] { return status->text() == success; })) {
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
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return body;
}

void TwoPlainCurlGets(benchmark::State& state) {
    const std::string api = ApiAddress(service->BaseAddress(), Page);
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

// The main window painted whole into an image, as a screen update of the whole window paints it.
void MainWindowPainted(benchmark::State& state) {
    MainWindow window(service->BaseAddress());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        state.SkipWithError("window not exposed");
        return;
    }
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        window.render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
}

// The same controls at the same places in plain Qt widgets without a skin.
void PlainReplicaPainted(benchmark::State& state) {
    QWidget window;
    window.resize(479, 401);
    auto* group1 = new QFrame(&window);
    group1->setFrameShape(QFrame::StyledPanel);
    group1->setGeometry(8, 44, 464, 80);
    (new QLabel(QStringLiteral("视频地址："), group1))->setGeometry(1, 32, 71, 32);
    (new QLineEdit(QStringLiteral("http://video.example/watch/sample"), group1))
        ->setGeometry(62, 31, 312, 32);
    (new QPushButton(QStringLiteral("立即解析"), group1))->setGeometry(382, 31, 72, 32);
    auto* group2 = new QFrame(&window);
    group2->setFrameShape(QFrame::StyledPanel);
    group2->setGeometry(8, 106, 464, 160);
    (new QPlainTextEdit(QStringLiteral("这里显示解析出来的真实地址...."), group2))
        ->setGeometry(8, 25, 448, 88);
    (new QLabel(group2))->setGeometry(320, 73, 128, 32);
    (new QPushButton(QStringLiteral("复制地址"), group2))->setGeometry(72, 117, 72, 32);
    (new QPushButton(QStringLiteral("在线观看"), group2))->setGeometry(182, 117, 88, 32);
    (new QPushButton(QStringLiteral("下载视频"), group2))->setGeometry(306, 117, 80, 32);
    (new QLabel(&window))->setGeometry(8, 264, 465, 80);
    (new QPushButton(&window))->setGeometry(423, 3, 50, 50);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        state.SkipWithError("window not exposed");
        return;
    }
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        window.render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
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
BENCHMARK(BareWindowShown)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(MainWindowPainted)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(PlainReplicaPainted)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    fixture::ParsingServiceFixture fixture;
    fixture.SetApiReply({Reply});
    service = &fixture;

    benchmark::Initialize(&argc, argv);
    CaseTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    std::printf("\nratios (goal <= 1.5):\n");
    PrintRatio(times, "(a) Parse to 获取成功 / two libcurl GETs", "ParseToSuccess", "TwoPlainCurlGets");
    PrintRatio(times, "(b) MainWindow shown / bare window", "MainWindowShown", "BareWindowShown");
    PrintRatio(times, "(c) MainWindow painted / plain replica", "MainWindowPainted", "PlainReplicaPainted");
    benchmark::Shutdown();
    service = nullptr;
    return 0;
}
