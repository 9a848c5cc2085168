#pragma once

// The address resolution run that each accepted Parse press starts on a thread of its own.
// It probes the parsing service, sends it the page address from the address box, reads the
// JSON reply and writes the outcome into the main window's controls. When the probe finds
// nothing and the program keeps a local service for the address (LocalService.h), that
// service is started again and probed once more before the run gives up.

#include <QPointer>
#include <cstddef>
#include <string>

namespace app {

class MainWindow;

// The largest API reply a run reads. A larger one, or one whose parsed form does not fit in
// the memory a document may hold for it, ends the run with kReplyTooLargeMessage and the status
// "获取失败": the window never says "获取成功" for a reply it could not read.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{32} << 20;
inline constexpr char kReplyTooLargeMessage[] = "解析服务的回复太大，本软件无法读取。";

// One run against the service at `baseAddress` (ServiceContract.h) for the main window `window`,
// whose address box, result box and status label it reads and writes through the window's text
// accessors. Call it on a worker thread, never on the GUI thread: every read and write of a
// control and every message box is carried out on the GUI thread and completes before the
// next step. When the window is gone, its reads yield empty texts and its writes and
// messages are dropped.
void ResolveWorker(const std::string& baseAddress, const QPointer<MainWindow>& window);

// Starts ResolveWorker on a new thread that nobody waits for.
void StartResolveWorker(const std::string& baseAddress, MainWindow* window);

// How many runs have been started and not yet finished. The program never looks at it;
// tests and benchmarks use it to wait until every run is over before they tear down.
int RunningResolveWorkers();

} // namespace app
