#pragma once

// A program started by a test as a child process: its output read line by line, ended by a
// signal of the test's choosing (SIGKILL for a real interruption), always reaped.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace fixture {

class ChildProcess {
public:
    // Starts `arguments[0]` (a path) with the arguments. Its standard output comes to
    // ReadLine() when `captureOutput`, else to `outputFile` (when not empty) or nowhere; its
    // standard error goes to `outputFile` or stays the test's. Throws std::runtime_error when
    // the program cannot be started.
    explicit ChildProcess(const std::vector<std::string>& arguments, bool captureOutput = true,
                          const std::string& outputFile = {});
    // Ends the child with SIGKILL if it still runs, and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int Pid() const { return m_pid; }

    // The next line of output (without its line end); nullopt at the end of the output or when
    // none arrives within `timeout`.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // All output up to its end (the child exiting), waiting at most `timeout`.
    std::string ReadAll(std::chrono::milliseconds timeout);

    // Sends `signal`.
    void Signal(int signal);
    // Waits up to `timeout` for the child to end; its wait status, or nullopt when it still runs.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    // True while the child has not ended.
    bool Running();

private:
    int m_pid = -1;
    int m_output = -1;
    std::string m_buffer;
    bool m_reaped = false;
    int m_status = 0;
};

} // namespace fixture
