/*
 * Starts a program with posix_spawn and keeps its pid, an optional read end of a pipe on its
 * standard output, a buffer of bytes read but not yet returned, and whether it has been reaped.
 * Standard output goes to the pipe, to /dev/null, or, together with standard error, is appended to
 * outputFile. ReadLine and ReadAll take lines from the pipe within a deadline. Wait, Running and
 * Signal use the reaped flag, so a pid is never signalled or waited on after it is reaped. The
 * destructor kills and reaps a child that no one waited for.
 */
#include "support/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fixture {

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, bool captureOutput,
                           const std::string& outputFile) {
    // argv[0] is passed to posix_spawn, not posix_spawnp, so it must be a path; no PATH search is
    // made.
    if (arguments.empty()) {
        throw std::runtime_error("child process: no program");
    }
    int pipeEnds[2] = {-1, -1};
    // O_CLOEXEC keeps both ends out of the child. The dup2 below gives the child a plain copy on
    // stdout, so once the child exits, the parent's read end sees end of file.
    if (captureOutput && ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        throw std::runtime_error("child process: pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (captureOutput) {
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    } else if (outputFile.empty()) {
        // With no capture and no file, output is discarded.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (!outputFile.empty()) {
        // Standard error is opened first and then copied onto stdout, so both streams append to
        // the one file. When output is captured, only standard error goes to the file.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (!captureOutput) {
            posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
        }
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // posix_spawn returns its error number instead of setting errno.
    const int error = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end is closed even when the spawn fails. While it stayed
    // open, reads would never reach end of file.
    if (captureOutput) {
        ::close(pipeEnds[1]);
        m_output = pipeEnds[0];
    }
    if (error != 0) {
        if (m_output >= 0) {
            ::close(m_output);
        }
        throw std::runtime_error("child process: cannot start " + arguments[0]);
    }
}

// A child that was never reaped through Wait is killed and reaped here, so it cannot outlive the
// object as a zombie.
ChildProcess::~ChildProcess() {
    if (!m_reaped) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &m_status, 0);
    }
    if (m_output >= 0) {
        ::close(m_output);
    }
}

// Complete lines already buffered are returned first, even after end of file or with a zero
// timeout. At end of file, a last line without a newline is returned once, and then nullopt. A
// timeout also gives nullopt, so callers cannot tell it from the end of the output.
std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const std::size_t end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        if (m_output < 0) {
            return std::nullopt;
        }
        // The remaining time is recomputed on each pass, so a poll interrupted by a signal and
        // retried does not extend the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd waiting{m_output, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        char chunk[4096];
        const ssize_t n = ::read(m_output, chunk, sizeof chunk);
        // A read error is handled like end of file: the pipe is closed and later calls only drain
        // m_buffer.
        if (n <= 0) {
            ::close(m_output);
            m_output = -1;
            if (!m_buffer.empty()) {
                std::string line;
                line.swap(m_buffer);
                return line;
            }
            return std::nullopt;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

// Each line is given back its '\n', including a final line that had none. The loop stops at the
// first nullopt, whether it comes from the deadline or from the end of output. For example, output
// "a\nb" gives "a\nb\n".
std::string ChildProcess::ReadAll(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string all;
    while (auto line = ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(
               deadline - std::chrono::steady_clock::now()))) {
        all += *line + "\n";
    }
    return all;
}

// Once the child is reaped, its pid may belong to another process, so signals after that are
// dropped.
void ChildProcess::Signal(int signal) {
    if (!m_reaped) {
        ::kill(m_pid, signal);
    }
}

// Polls waitpid without blocking every 10 ms until the deadline. It returns the raw wait status,
// to be read with the WIFEXITED family of macros. After reaping, every call returns the stored
// status at once.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_reaped) {
        const pid_t done = ::waitpid(m_pid, &m_status, WNOHANG);
        if (done == m_pid) {
            m_reaped = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_status;
}

// A zero-timeout Wait, so a child found to have exited is also reaped here.
bool ChildProcess::Running() {
    return !Wait(std::chrono::milliseconds(0)).has_value();
}

} // namespace fixture
