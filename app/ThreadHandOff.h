#pragma once

// Running a task on the GUI thread from a worker thread and waiting until it has finished.
// The task may use the worker's variables: what the worker wrote before the call is there for
// the task, and what the task wrote is there for the worker once the call returns.
//
// Qt carries the call: a blocking queued call to the application object. Qt is not built with
// ThreadSanitizer, and its mutexes and semaphores are futexes that TSan cannot see, so under
// TSan this hand-off is stated to it explicitly: the worker releases before the call and
// acquires after it, the task acquires before it runs and releases after. The call object that
// Qt's inline code builds on the worker (the task's captures) is handed over by Qt itself; its
// writes are left out of TSan's bookkeeping, as those of Qt's own code are.

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define VR_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VR_THREAD_SANITIZER 1
#endif
#endif

#ifdef VR_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif

namespace app {

// Set once the process has begun to end (EndProcess). From then on no task handed over by a
// worker runs on the GUI thread any more: the GUI thread may still process events while it
// hands the clipboard over, and a worker's message box or control write must not appear then.
inline std::atomic<bool> processEnding{false};

// A worker that meets the end of the process waits here for the process to go; it touches
// nothing any more.
[[noreturn]] inline void WaitForTheEnd() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

// Runs `task` on the GUI thread and returns once it has run. Only for threads other than the
// GUI thread: a blocking queued call made on the GUI thread would wait for itself. Without an
// application object nothing runs. Once the process is ending, the task does not run and the
// calling worker never returns (WaitForTheEnd).
template <typename Task> void RunOnGuiThread(Task&& task) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return;
    }
    if (processEnding.load()) {
        WaitForTheEnd();
    }
#ifdef VR_THREAD_SANITIZER
    char handOff = 0;
    __tsan_release(&handOff);
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    QMetaObject::invokeMethod(
        application,
        [&] {
            __tsan_acquire(&handOff);
            if (!processEnding.load()) {
                task();
            }
            __tsan_release(&handOff);
        },
        Qt::BlockingQueuedConnection);
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    __tsan_acquire(&handOff);
#else
    QMetaObject::invokeMethod(
        application,
        [&] {
            if (!processEnding.load()) {
                task();
            }
        },
        Qt::BlockingQueuedConnection);
#endif
    if (processEnding.load()) {
        WaitForTheEnd();
    }
}

// Queues `task` to run on the thread of `context` (while `context` lives and the process is not
// ending) and returns at once. What the caller wrote before the call is there for the task.
template <typename Task> void PostToThreadOf(QObject* context, Task&& task) {
#ifdef VR_THREAD_SANITIZER
    // The synchronisation object lives as long as the queued call, and whoever ends the call
    // (after running it, or dropping it with `context`) acquires it first.
    struct Acquiring {
        void operator()(char* cell) const {
            __tsan_acquire(cell);
            delete cell;
        }
    };
    std::unique_ptr<char, Acquiring> handOff(new char(0));
    __tsan_release(handOff.get());
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    QMetaObject::invokeMethod(
        context,
        [handOff = std::move(handOff), task = std::forward<Task>(task)]() mutable {
            __tsan_acquire(handOff.get());
            if (!processEnding.load()) {
                task();
            }
        },
        Qt::QueuedConnection);
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
#else
    QMetaObject::invokeMethod(
        context,
        [task = std::forward<Task>(task)]() mutable {
            if (!processEnding.load()) {
                task();
            }
        },
        Qt::QueuedConnection);
#endif
}

} // namespace app
