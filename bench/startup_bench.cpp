// startup_bench: how long the tool takes to show its window, against a bare Qt window.
//
//   startup_bench [--runs N] [--program PATH] [--bare PATH] [--no-bus]
//
// Measured as a whole process, from start to the first window mapped on the X server: an X client
// (this program, on xcb) selects SubstructureNotifyMask on the root window, starts the program and
// stops at the first MapNotify of a top-level window (a child of the root that is not
// override-redirect). The program is then killed and reaped with wait4, which gives its CPU time
// (user + system) and its peak memory (ru_maxrss); the shared libraries it had loaded are counted
// from /proc/PID/maps just before. It all runs on an Xvfb server this program starts, with a
// session bus of its own (dbus-daemon), as a desktop start has one (--no-bus: without).
//
// Three programs run interleaved, N rounds (default 15), each round in the same order:
//  - the tool (video-resolver);
//  - the floor: a bare Qt Widgets program with a window of the same size, a label, a line edit and
//    a button (startup_bare_window);
//  - the floor with the tool's FFmpeg libraries preloaded (LD_PRELOAD of every libav*, libsw* and
//    libpostproc the tool had mapped), which shows what FFmpeg alone costs at start.
// It prints the median wall time, CPU time, peak memory and library count of each, the tool's
// ratios to the floor, and an estimate of the tool without FFmpeg (its figures less what the
// preloaded FFmpeg adds to the floor). No figure fails the run: the exit status is 1 only when
// something could not be measured (no Xvfb: 77, which CTest counts as skipped).

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSkipped = 77;
constexpr auto kMapTimeout = std::chrono::seconds(30);

struct Sample {
    double wallMs = 0;
    double cpuMs = 0;
    double peakMiB = 0;
    int libraries = 0;
};

struct Variant {
    std::string name;
    std::string program;
    std::vector<std::string> extraEnvironment;
    std::vector<Sample> samples;
};

// A child process started with posix_spawn; killed and reaped when it goes out of scope.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& arguments,
          const std::vector<std::string>& environment) {
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        envp.reserve(environment.size() + 1);
        for (const std::string& entry : environment) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { KillAndReap(); }

    pid_t pid() const { return m_pid; }

    // Kills the child and reaps it; its resource use until then.
    std::optional<rusage> KillAndReap() {
        if (m_pid <= 0) {
            return std::nullopt;
        }
        ::kill(m_pid, SIGKILL);
        rusage usage{};
        int status = 0;
        while (::wait4(m_pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return usage;
    }

private:
    pid_t m_pid = -1;
};

std::vector<std::string> BaseEnvironment() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM" &&
            name != "DBUS_SESSION_BUS_ADDRESS" && name != "LD_PRELOAD" && name != "XAUTHORITY") {
            environment.push_back(text);
        }
    }
    environment.emplace_back("QT_QPA_PLATFORM=xcb");
    return environment;
}

// Reads one line a server writes to `fd` (its display number, its bus address), waiting up to 10 s.
std::optional<std::string> ReadLine(int fd) {
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 100) <= 0) {
            continue;
        }
        char byte = 0;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got <= 0) {
            return std::nullopt;
        }
        if (byte == '\n') {
            return line;
        }
        line.push_back(byte);
    }
    return std::nullopt;
}

// A server child (Xvfb, dbus-daemon) that writes one line on a pipe when it is ready.
struct Server {
    std::unique_ptr<Child> child;
    std::string line;
};

std::optional<Server> StartServer(const std::string& program, std::vector<std::string> arguments,
                                  const std::vector<std::string>& environment) {
    int ends[2];
    if (::pipe(ends) != 0) {
        return std::nullopt;
    }
    for (std::string& argument : arguments) {
        if (argument == "@FD@") {
            argument = std::to_string(ends[1]);
        } else if (argument.find("@FD@") != std::string::npos) {
            argument.replace(argument.find("@FD@"), 4, std::to_string(ends[1]));
        }
    }
    Server server;
    server.child = std::make_unique<Child>(program, arguments, environment);
    ::close(ends[1]);
    const std::optional<std::string> line = server.child->pid() > 0 ? ReadLine(ends[0]) : std::nullopt;
    ::close(ends[0]);
    if (!line) {
        return std::nullopt;
    }
    server.line = *line;
    return server;
}

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= directories.size()) {
        const std::size_t end = std::min(directories.find(':', start), directories.size());
        std::string candidate = directories.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

// The shared objects a process has mapped, by path.
std::set<std::string> MappedLibraries(pid_t pid) {
    std::set<std::string> libraries;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos) {
            continue;
        }
        const std::string path = line.substr(slash);
        const std::string name = path.substr(path.rfind('/') + 1);
        if (name.find(".so") != std::string::npos) {
            libraries.insert(path);
        }
    }
    return libraries;
}

bool IsFfmpegLibrary(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    for (const char* prefix : {"libavformat", "libavcodec", "libavutil", "libavfilter", "libavdevice",
                               "libswresample", "libswscale", "libpostproc"}) {
        if (name.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

class Display {
public:
    explicit Display(const std::string& name) : m_connection(xcb_connect(name.c_str(), nullptr)) {}
    ~Display() { xcb_disconnect(m_connection); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    bool Watch() {
        if (xcb_connection_has_error(m_connection) != 0) {
            return false;
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_generic_error_t* error =
            xcb_request_check(m_connection, xcb_change_window_attributes_checked(m_connection, m_root,
                                                                                 XCB_CW_EVENT_MASK, &mask));
        free(error);
        return error == nullptr;
    }

    // Waits for the first top-level window mapped after this call; its id, or 0 at the deadline.
    xcb_window_t WaitForMap(Clock::time_point deadline) {
        return WaitFor(deadline, [this](const xcb_generic_event_t* event) -> xcb_window_t {
            if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY) {
                return 0;
            }
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            return map->event == m_root && map->override_redirect == 0 ? map->window : 0;
        });
    }

    // Waits until every window the killed program had is gone (the server destroys them when
    // its connection closes), so that the next run starts on an empty screen.
    void WaitForDestroy(xcb_window_t window, Clock::time_point deadline) {
        WaitFor(deadline, [window](const xcb_generic_event_t* event) -> xcb_window_t {
            if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY) {
                return 0;
            }
            return reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == window ? window : 0;
        });
    }

    // Drops whatever events are queued.
    void Drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            free(event);
        }
    }

private:
    template <typename Match> xcb_window_t WaitFor(Clock::time_point deadline, Match match) {
        const int fd = xcb_get_file_descriptor(m_connection);
        while (Clock::now() < deadline) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                const xcb_window_t window = match(event);
                free(event);
                if (window != 0) {
                    return window;
                }
            }
            if (xcb_connection_has_error(m_connection) != 0) {
                return 0;
            }
            pollfd waiting{fd, POLLIN, 0};
            ::poll(&waiting, 1, 20);
        }
        return 0;
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
};

double Seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

std::optional<Sample> Measure(Display& display, const Variant& variant,
                              const std::vector<std::string>& environment, std::set<std::string>* libraries) {
    std::vector<std::string> childEnvironment = environment;
    childEnvironment.insert(childEnvironment.end(), variant.extraEnvironment.begin(),
                            variant.extraEnvironment.end());
    display.Drain();
    const auto start = Clock::now();
    Child child(variant.program, {}, childEnvironment);
    if (child.pid() <= 0) {
        return std::nullopt;
    }
    const xcb_window_t window = display.WaitForMap(start + kMapTimeout);
    const auto mapped = Clock::now();
    if (window == 0) {
        return std::nullopt;
    }
    Sample sample;
    sample.wallMs = std::chrono::duration<double, std::milli>(mapped - start).count();
    const std::set<std::string> mappedLibraries = MappedLibraries(child.pid());
    sample.libraries = static_cast<int>(mappedLibraries.size());
    if (libraries != nullptr) {
        *libraries = mappedLibraries;
    }
    const std::optional<rusage> usage = child.KillAndReap();
    if (!usage) {
        return std::nullopt;
    }
    sample.cpuMs = (Seconds(usage->ru_utime) + Seconds(usage->ru_stime)) * 1000.0;
    sample.peakMiB = static_cast<double>(usage->ru_maxrss) / 1024.0;
    display.WaitForDestroy(window, Clock::now() + std::chrono::seconds(5));
    return sample;
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

Sample MedianOf(const std::vector<Sample>& samples) {
    std::vector<double> wall, cpu, peak, libraries;
    for (const Sample& sample : samples) {
        wall.push_back(sample.wallMs);
        cpu.push_back(sample.cpuMs);
        peak.push_back(sample.peakMiB);
        libraries.push_back(sample.libraries);
    }
    return {Median(wall), Median(cpu), Median(peak), static_cast<int>(Median(libraries))};
}

int Usage() {
    std::fprintf(stderr, "usage: startup_bench [--runs N] [--program PATH] [--bare PATH] [--no-bus]\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    int runs = 15;
    std::string program = VR_PROGRAM;
    std::string bare = VR_BARE_WINDOW;
    bool bus = true;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (option == "--program" && i + 1 < argc) {
            program = argv[++i];
        } else if (option == "--bare" && i + 1 < argc) {
            bare = argv[++i];
        } else if (option == "--no-bus") {
            bus = false;
        } else {
            return Usage();
        }
    }

    std::vector<std::string> environment = BaseEnvironment();
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) {
        std::printf("startup_bench: skipped, Xvfb is not installed\n");
        return kSkipped;
    }
    std::optional<Server> xServer = StartServer(
        xvfb, {"-displayfd", "@FD@", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, environment);
    if (!xServer) {
        std::fprintf(stderr, "startup_bench: Xvfb did not start\n");
        return 1;
    }
    const std::string displayName = ":" + xServer->line;
    environment.push_back("DISPLAY=" + displayName);

    std::optional<Server> busServer;
    if (bus) {
        const std::string daemon = FindProgram("dbus-daemon");
        if (!daemon.empty()) {
            busServer = StartServer(daemon, {"--session", "--nofork", "--nopidfile", "--print-address=@FD@"},
                                    environment);
        }
        if (!busServer) {
            std::fprintf(stderr, "startup_bench: no session bus (dbus-daemon); measuring without one\n");
        } else {
            environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + busServer->line);
        }
    }

    Display display(displayName);
    if (!display.Watch()) {
        std::fprintf(stderr, "startup_bench: cannot watch the root window of %s\n", displayName.c_str());
        return 1;
    }

    // One run of the tool first, untimed: it warms the page cache for everyone and says which
    // FFmpeg libraries the tool maps.
    Variant tool{"video-resolver", program, {}, {}};
    std::set<std::string> toolLibraries;
    if (!Measure(display, tool, environment, &toolLibraries)) {
        std::fprintf(stderr, "startup_bench: %s showed no window\n", program.c_str());
        return 1;
    }
    std::string preload;
    for (const std::string& library : toolLibraries) {
        if (IsFfmpegLibrary(library)) {
            preload += (preload.empty() ? "" : ":") + library;
        }
    }
    Variant floor{"bare Qt window", bare, {}, {}};
    Variant floorWithFfmpeg{"bare + FFmpeg preloaded", bare, {"LD_PRELOAD=" + preload}, {}};
    std::vector<Variant*> variants{&tool, &floor};
    if (!preload.empty()) {
        variants.push_back(&floorWithFfmpeg);
    }
    for (Variant* variant : variants) {
        Measure(display, *variant, environment, nullptr); // warm-up
    }

    for (int round = 0; round < runs; ++round) {
        for (Variant* variant : variants) {
            const std::optional<Sample> sample = Measure(display, *variant, environment, nullptr);
            if (!sample) {
                std::fprintf(stderr, "startup_bench: %s showed no window\n", variant->name.c_str());
                return 1;
            }
            variant->samples.push_back(*sample);
        }
    }

    std::printf("start to first window mapped, %d interleaved runs, medians (Xvfb %s, %s)\n", runs,
                displayName.c_str(), busServer ? "with a session bus" : "no session bus");
    std::printf("%-26s %10s %10s %12s %10s\n", "program", "wall ms", "CPU ms", "peak MiB", "libraries");
    std::map<std::string, Sample> medians;
    for (Variant* variant : variants) {
        const Sample median = MedianOf(variant->samples);
        medians[variant->name] = median;
        std::printf("%-26s %10.1f %10.1f %12.1f %10d\n", variant->name.c_str(), median.wallMs, median.cpuMs,
                    median.peakMiB, median.libraries);
    }
    const Sample& t = medians[tool.name];
    const Sample& f = medians[floor.name];
    std::printf("video-resolver / bare: wall %.2fx, CPU %.2fx, peak memory %.2fx, libraries %d vs %d\n",
                t.wallMs / f.wallMs, t.cpuMs / f.cpuMs, t.peakMiB / f.peakMiB, t.libraries, f.libraries);
    if (!preload.empty()) {
        const Sample& p = medians[floorWithFfmpeg.name];
        const double wall = t.wallMs - (p.wallMs - f.wallMs);
        const double cpu = t.cpuMs - (p.cpuMs - f.cpuMs);
        const double peak = t.peakMiB - (p.peakMiB - f.peakMiB);
        std::printf(
            "FFmpeg preloaded into the bare window adds: wall %+.1f ms, CPU %+.1f ms, peak %+.1f MiB, "
            "%d libraries\n",
            p.wallMs - f.wallMs, p.cpuMs - f.cpuMs, p.peakMiB - f.peakMiB, p.libraries - f.libraries);
        std::printf("video-resolver less that, estimated / bare: wall %.2fx, CPU %.2fx, peak memory %.2fx\n",
                    wall / f.wallMs, cpu / f.cpuMs, peak / f.peakMiB);
    }
    std::printf("goal: wall <= 1.15x, CPU <= 1.3x, peak memory <= 1.3x of the bare window\n");
    return 0;
}
