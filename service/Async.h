#pragma once
// The asynchronous vocabulary of the service: Boost.Asio with C++20 coroutines.
//
// Everything that waits (connections, page fetches, parses on the CPU pool) is an
// `asio::awaitable<T>` run on the service's one event-loop thread; nothing blocks that thread.

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
// clang-format off
#include <utility>
// clang-format on

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

namespace vrs {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` (0 when it has passed).
inline std::chrono::milliseconds Remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

} // namespace vrs
