#pragma once
// CPU work of the service (parsing pages) on a small pool of threads, one per core, awaited
// from the event loop without holding it.
//
// The pool takes no more jobs than it has threads: a caller waits (on the event loop, at no
// cost) for a free thread until its deadline. A job that runs past its caller's deadline is
// not waited for: the caller gets CpuOutcome::TimedOut at the deadline and the job's result is
// dropped, but the job keeps its thread until it returns (a thread cannot be stopped safely),
// so jobs that overrun can never pile up beyond the pool's size.

#include "service/Async.h"

#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace vrs {

// Lowers the calling pool thread's scheduling priority, once: when the cores are busy parsing,
// the event loop (probes, new connections, fetches) still runs first.
void YieldToEventLoop();

enum class CpuOutcome {
    Done,     // the job ran; its value is set
    Busy,     // the deadline passed before a thread was free
    TimedOut, // the deadline passed while the job ran
    Failed,   // the job threw
};

template <class T> struct CpuResult {
    CpuOutcome outcome = CpuOutcome::Failed;
    std::optional<T> value;
};

class CpuPool {
public:
    // `threads` 0: one per core. Completions are delivered on `loop`, the event loop that
    // awaits Run(); its thread is the only one that may call Run().
    CpuPool(asio::io_context& loop, std::size_t threads);
    // Waits for the jobs still running.
    ~CpuPool();
    CpuPool(const CpuPool&) = delete;
    CpuPool& operator=(const CpuPool&) = delete;

    // Runs `job` on a pool thread and resumes the caller with its value, or with Busy or
    // TimedOut at `deadline`.
    template <class T> asio::awaitable<CpuResult<T>> Run(std::function<T()> job, Clock::time_point deadline);

    std::size_t Threads() const { return m_threads; }
    // Jobs holding a thread, those overrunning their caller's deadline included.
    std::size_t Busy() const { return m_threads - m_free; }

private:
    struct Waiter {
        explicit Waiter(asio::io_context& loop) : signal(loop) {}
        asio::steady_timer signal;
        bool granted = false;
    };

    asio::awaitable<bool> Acquire(Clock::time_point deadline);
    void Release();

    asio::io_context& m_loop;
    std::size_t m_threads;
    std::size_t m_free;
    std::deque<Waiter*> m_waiters;
    asio::thread_pool m_pool;
};

template <class T>
asio::awaitable<CpuResult<T>> CpuPool::Run(std::function<T()> job, Clock::time_point deadline) {
    if (!co_await Acquire(deadline)) {
        co_return CpuResult<T>{CpuOutcome::Busy, std::nullopt};
    }
    struct State {
        explicit State(asio::io_context& loop) : signal(loop) {}
        asio::steady_timer signal; // cancelled when the job has finished
        std::optional<T> value;
        bool finished = false;
        bool failed = false;
    };
    auto state = std::make_shared<State>(m_loop);
    state->signal.expires_at(deadline);
    asio::post(m_pool, [this, state, job = std::move(job)]() mutable {
        YieldToEventLoop();
        std::optional<T> value;
        bool failed = false;
        try {
            value.emplace(job());
        } catch (...) {
            failed = true;
        }
        // The state (and its timer) is handed to the event loop whole: it is only ever
        // touched and destroyed there.
        asio::post(m_loop, [this, state = std::move(state), value = std::move(value), failed]() mutable {
            state->value = std::move(value);
            state->failed = failed;
            state->finished = true;
            state->signal.cancel();
            Release();
        });
    });
    while (!state->finished) {
        boost::system::error_code ec;
        co_await state->signal.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (!ec && !state->finished) {
            co_return CpuResult<T>{CpuOutcome::TimedOut, std::nullopt};
        }
    }
    if (state->failed) {
        co_return CpuResult<T>{CpuOutcome::Failed, std::nullopt};
    }
    co_return CpuResult<T>{CpuOutcome::Done, std::move(state->value)};
}

} // namespace vrs
