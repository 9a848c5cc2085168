/*
 * Hands the pool's threads out to coroutines on the event loop. Acquire takes a free slot at once
 * when nobody is queued, else queues a Waiter whose timer expires at the caller's deadline.
 * Release passes a slot straight to the oldest waiter by marking it granted and cancelling its
 * timer, or returns it to the free count. YieldToEventLoop lowers each pool thread's priority the
 * first time it runs.
 */
#include "service/CpuPool.h"

#include <algorithm>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace vrs {

namespace {

std::size_t ThreadCount(std::size_t threads) {
    if (threads == 0) {
        // hardware_concurrency may itself report 0, which the clamp below turns into a single
        // thread.
        threads = std::thread::hardware_concurrency();
    }
    return std::max<std::size_t>(threads, 1);
}

} // namespace

void YieldToEventLoop() {
    constexpr int kNiceness = 10;
    thread_local bool lowered = false;
    if (!lowered) {
        lowered = true;
        // On Linux a thread's nice value is its own; raising it needs no privilege.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNiceness);
    }
}

CpuPool::CpuPool(asio::io_context& loop, std::size_t threads)
    : m_loop(loop), m_threads(ThreadCount(threads)), m_free(m_threads), m_pool(m_threads) {}

CpuPool::~CpuPool() {
    m_pool.join();
}

asio::awaitable<bool> CpuPool::Acquire(Clock::time_point deadline) {
    // The empty-queue test keeps the order first come, first served: a newcomer never takes a slot
    // ahead of callers already waiting.
    if (m_free > 0 && m_waiters.empty()) {
        --m_free;
        co_return true;
    }
    Waiter waiter(m_loop);
    waiter.signal.expires_at(deadline);
    m_waiters.push_back(&waiter);
    boost::system::error_code ec;
    co_await waiter.signal.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Not granted means the timer ran out at the deadline; the entry must leave the queue so that
    // Release never touches this Waiter after the coroutine frame is gone.
    if (!waiter.granted) {
        m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), &waiter));
        co_return false;
    }
    if (Clock::now() >= deadline) {
        // Granted just as the deadline passed: the thread goes to the next in line.
        Release();
        co_return false;
    }
    co_return true;
}

void CpuPool::Release() {
    if (!m_waiters.empty()) {
        Waiter* next = m_waiters.front();
        m_waiters.pop_front();
        next->granted = true;
        next->signal.cancel();
        return;
    }
    ++m_free;
}

} // namespace vrs
