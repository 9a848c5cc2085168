// Soak: 200 overlapping resolutions against a service that answers after random delays and
// misbehaves at random (seeded), while the window must stay responsive, every run must show
// exactly its own messages, and the controls must end with the outcome of the run that
// finished last.

#include "AppTestSupport.h"
#include "FaultyService.h"
#include "app/MainWindow.h"
#include "app/ResolveWorker.h"
#include "app/SkinnedMessageBox.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QtTest>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

using app::kReplyTooLargeMessage;
using app::MainWindow;
using app::RunningResolveWorkers;
using app::ShowNotice;

using apptest::Fault;
using apptest::FaultyService;
using apptest::kAddressBox;
using apptest::kResultBox;
using apptest::kStatusLabel;
using apptest::kUnreachable;
using apptest::MessageBoxAnswerer;
using apptest::SetTextOf;
using apptest::TextOf;

namespace {

constexpr int kRuns = 200;
constexpr unsigned kSeed = 20261213;
// The event loop may never be held up longer than this: 100 ms in a plain build. Sanitizer
// builds slow the GUI thread's own code several times over and set a bound of their own.
#ifndef VR_SOAK_MAX_BLOCK_MS
#define VR_SOAK_MAX_BLOCK_MS 100
#endif
constexpr qint64 kMaxBlockMs = VR_SOAK_MAX_BLOCK_MS;
// Milliseconds the GUI thread has spent runnable but waiting for a core (Linux schedstat), so
// that a loaded machine's CPU contention does not count as the event loop being blocked.
// Returns 0 where the kernel does not keep the figure.
qint64 RunQueueWaitMs() {
    static const std::string kPath = "/proc/self/task/" + std::to_string(::gettid()) + "/schedstat";
    std::ifstream in(kPath);
    unsigned long long onCpuNs = 0;
    unsigned long long waitingNs = 0;
    if (!(in >> onCpuNs >> waitingNs)) {
        return 0;
    }
    return static_cast<qint64>(waitingNs / 1000000);
}

// The longest the service holds a reply back at random.
constexpr int kMaxDelayMs = 400;

// What a run's reply says, when it gets one whole.
// Large: a "data" of 100 kB (the window takes a third of a second for a megabyte, past the
// soak's bound; the fault matrix has the megabyte).
enum class Body { Success, Failure, NotJson, Deep, InvalidUtf8, Large, StatusNull, StatusObject };

struct Run {
    Fault fault = Fault::None;
    Body body = Body::Success;
    int delayMs = 0;
};

std::string Tag(int run) {
    return "run-" + std::to_string(run);
}

std::string FailureInfo(int run) {
    return "失败-" + std::to_string(run);
}

std::string ClipAddress(int run) {
    return "http://media.example/clip-" + std::to_string(run) + ".mp4";
}

std::string BodyText(int run, Body body) {
    switch (body) {
    case Body::Success:
        return R"({"status":"1","data":")" + ClipAddress(run) + R"("})";
    case Body::Failure:
        return R"({"status":"0","info":")" + FailureInfo(run) + R"("})";
    case Body::NotJson:
        return "<html>busy</html>";
    case Body::Deep:
        return R"({"status":"0","info":"deep","nest":)" + std::string(100000, '[') +
               std::string(100000, ']') + "}";
    case Body::InvalidUtf8:
        return R"({"status":"1","data":"http://media.example/\xfe.mp4"})";
    case Body::Large:
        return R"({"status":"1","data":"http://media.example/)" + std::string(100000, 'm') + R"("})";
    case Body::StatusNull:
        return R"({"status":null,"data":")" + ClipAddress(run) + R"("})";
    case Body::StatusObject:
        return R"({"status":{"s":0},"data":")" + ClipAddress(run) + R"("})";
    }
    return {};
}

bool ProbeFails(Fault fault) {
    switch (fault) {
    case Fault::Refused:
    case Fault::UnknownHost:
    case Fault::Untrusted:
    case Fault::ProbeStall:
    case Fault::ProbeReset:
    case Fault::ProbeLoop:
        return true;
    default:
        return false;
    }
}

// Whether the reply reaches the document whole (the other API faults lose it).
bool ReplyArrivesWhole(Fault fault) {
    return fault == Fault::None || fault == Fault::ApiStall || fault == Fault::ApiBigHeaders;
}

// The seeded plan: random faults, bodies and delays. The last two runs are fixed: a success
// and then a failure, each answered only once every other run has ended, so that they are the
// last two to finish, in that order.
std::vector<Run> MakePlan() {
    std::mt19937 random(kSeed);
    const std::array<std::pair<Fault, int>, 12> faults = {{
        {Fault::None, 40},
        {Fault::Refused, 4},
        {Fault::UnknownHost, 4},
        {Fault::Untrusted, 4},
        {Fault::ProbeStall, 2},
        {Fault::ProbeReset, 4},
        {Fault::ProbeLoop, 4},
        {Fault::ApiStall, 3},
        {Fault::ApiReset, 5},
        {Fault::ApiHuge, 1},
        {Fault::ApiBigHeaders, 5},
        {Fault::ApiLoop, 4},
    }};
    const std::array<std::pair<Body, int>, 8> bodies = {{
        {Body::Success, 10},
        {Body::Failure, 6},
        {Body::NotJson, 2},
        {Body::Deep, 1},
        {Body::InvalidUtf8, 2},
        {Body::Large, 1},
        {Body::StatusNull, 2},
        {Body::StatusObject, 2},
    }};
    std::vector<int> faultWeights, bodyWeights;
    for (const auto& [fault, weight] : faults) {
        faultWeights.push_back(weight);
    }
    for (const auto& [body, weight] : bodies) {
        bodyWeights.push_back(weight);
    }
    std::discrete_distribution<int> pickFault(faultWeights.begin(), faultWeights.end());
    std::discrete_distribution<int> pickBody(bodyWeights.begin(), bodyWeights.end());
    std::uniform_int_distribution<int> pickDelay(0, kMaxDelayMs);

    std::vector<Run> plan(kRuns + 1); // 1-based
    int huge = 0;
    for (int k = 1; k <= kRuns - 2; ++k) {
        Run& run = plan[k];
        run.fault = faults[std::size_t(pickFault(random))].first;
        // 64 MiB replies are few, or the soak measures the memory of the machine.
        if (run.fault == Fault::ApiHuge && ++huge > 2) {
            run.fault = Fault::None;
        }
        run.body = bodies[std::size_t(pickBody(random))].first;
        run.delayMs = pickDelay(random);
    }
    plan[kRuns - 1] = {Fault::None, Body::Success, 0};
    plan[kRuns] = {Fault::None, Body::Failure, 0};
    return plan;
}

} // namespace

class SoakTests : public QObject {
    Q_OBJECT

private slots:
    void overlappingRunsWithRandomFaults();
};

void SoakTests::overlappingRunsWithRandomFaults() {
    const std::vector<Run> plan = MakePlan();
    std::atomic<bool> allPressed{false};

    FaultyService service;
    FaultyService secure(FaultyService::Mode::Tls);
    service.SetReplyMaker([&](const std::string& tag, const std::string&) {
        const int k = std::atoi(tag.c_str() + 4);
        if (k < 1 || k > kRuns) {
            return std::string("{}");
        }
        // The last two wait until only they are left, then until only the last is left.
        const int waitFor = k == kRuns - 1 ? 2 : k == kRuns ? 1 : 0;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (waitFor > 0 && !(allPressed && RunningResolveWorkers() <= waitFor) &&
               std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(plan[std::size_t(k)].delayMs));
        return BodyText(k, plan[std::size_t(k)].body);
    });

    MainWindow window(service.BaseAddress(Fault::None));
    window.setProcessEnd([] { QFAIL("the process must not end"); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* parse = qobject_cast<QAbstractButton*>(apptest::Control(&window, QStringLiteral("按钮EX1")));
    QVERIFY(parse);

    MessageBoxAnswerer answerer;
    // One box before measuring: the first one loads the picture and the fonts once per process.
    QTimer::singleShot(0, [] { ShowNotice("warm-up"); });
    QTRY_COMPARE(answerer.count(), 1);

    // The largest gap between ticks of a 10 ms timer on the GUI thread, less the time the
    // thread waited for a core in that gap.
    QElapsedTimer sinceTick;
    qint64 maxGapMs = 0;
    qint64 maxRawGapMs = 0;
    qint64 waitedAtTick = RunQueueWaitMs();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    connect(&ticker, &QTimer::timeout, this, [&] {
        const qint64 gap = sinceTick.restart();
        const qint64 waited = RunQueueWaitMs();
        maxRawGapMs = std::max(maxRawGapMs, gap);
        maxGapMs = std::max(maxGapMs, gap - (waited - waitedAtTick));
        waitedAtTick = waited;
    });

    // The presses, a few milliseconds apart, each with its own base address and page address,
    // as a user who types an address and presses Parse again and again.
    std::mt19937 random(kSeed + 1);
    std::uniform_int_distribution<int> pause(0, 8);
    int pressed = 0;
    QTimer presser;
    presser.setSingleShot(true);
    connect(&presser, &QTimer::timeout, this, [&] {
        const int k = ++pressed;
        const Run& run = plan[std::size_t(k)];
        window.setServiceBaseAddress(
            (run.fault == Fault::Untrusted ? secure : service).BaseAddress(run.fault, Tag(k)));
        SetTextOf(&window, kAddressBox, QStringLiteral("http://video.example/watch/%1").arg(k));
        parse->click();
        if (k < kRuns) {
            presser.start(pause(random));
        } else {
            allPressed = true;
        }
    });

    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    waitedAtTick = RunQueueWaitMs();
    ticker.start();
    presser.start(0);
    QTRY_VERIFY_WITH_TIMEOUT(allPressed && RunningResolveWorkers() == 0, 60000);
    ticker.stop();
    const qint64 elapsedMs = clock.elapsed();
    qInfo("soak: %d runs in %lld ms, %d messages, longest event-loop block %lld ms (%lld ms with "
          "waits for a core; bound %lld ms, seed %u)",
          kRuns, elapsedMs, answerer.count() - 1, maxGapMs, maxRawGapMs, kMaxBlockMs, kSeed);

    // Each run showed exactly its own messages, once.
    QStringList expectedMessages{QStringLiteral("warm-up")};
    std::set<std::string> expectedApiTags;
    for (int k = 1; k <= kRuns; ++k) {
        const Run& run = plan[std::size_t(k)];
        if (ProbeFails(run.fault)) {
            expectedMessages.append(kUnreachable);
            continue;
        }
        expectedApiTags.insert(Tag(k));
        if (run.fault == Fault::ApiHuge) {
            expectedMessages.append(QString::fromUtf8(kReplyTooLargeMessage));
        } else if (ReplyArrivesWhole(run.fault) && run.body == Body::Failure) {
            expectedMessages.append(QString::fromStdString(FailureInfo(k)));
        }
    }
    QStringList seenMessages = answerer.texts();
    seenMessages.sort();
    expectedMessages.sort();
    QCOMPARE(seenMessages, expectedMessages);
    const std::vector<std::string> apiTags = service.ApiTags();
    QCOMPARE(std::set<std::string>(apiTags.begin(), apiTags.end()), expectedApiTags);

    // The last two to finish decide what the controls hold: the success wrote the result box,
    // the failure after it the status label and the address box.
    QCOMPARE(answerer.last().text, QString::fromStdString(FailureInfo(kRuns)));
    QCOMPARE(TextOf(&window, kStatusLabel), QStringLiteral("获取失败"));
    QCOMPARE(TextOf(&window, kResultBox), QString::fromStdString(ClipAddress(kRuns - 1)));
    QCOMPARE(TextOf(&window, kAddressBox), QString::fromStdString(FailureInfo(kRuns)));

    QCOMPARE(RunningResolveWorkers(), 0);
    QVERIFY(window.isVisible());
    QVERIFY2(maxGapMs <= kMaxBlockMs,
             qPrintable(QStringLiteral("event loop blocked for %1 ms").arg(maxGapMs)));
}

QTEST_MAIN(SoakTests)
#include "SoakTests.moc"
