// window_start [--banner] TITLE PROGRAM [ARG...]
//
// Starts PROGRAM and times, from just before the start, what an X server shows of it: when a
// top-level window named TITLE is mapped, and when it is first drawn (a point inside the
// window no longer shows the empty root underneath), and then the proportional memory (PSS)
// of the program and every process it started. With --banner it also waits for the banner
// strip to change from its first drawing (the browser's page on screen), lets it settle, and
// sums their PSS again. Then it ends them all. Prints one line of figures:
//
//   mapped_s drawn_s banner_s maps drawn_pss_kib pss_kib processes   ("-" where not measured)
//
// maps counts how often a window of that name was mapped until then: more than one means the
// window vanished and came back (Qt remakes a window whose way of drawing changes).
//
// Needs an X server of its own with nothing else on it (xvfb-run) and no window manager, so
// that the window is a direct child of the root. See window-start-bench.sh.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kLimit = 60s;
// Where the window shows its own background once drawn: left of the fields, below the strip.
constexpr int kBodyX = 4;
constexpr int kBodyY = 60;
// Inside the banner strip, left of its text.
constexpr int kBannerX = 3;
constexpr int kBannerY = 12;
// The page's renderer keeps working a little after the strip first changes.
constexpr auto kSettle = 2s;

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "window_start: %s\n", why.c_str());
    std::exit(1);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class XConnection {
  public:
    XConnection() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) Fail("no X display");
        // The program's windows come and go on their own: a request about one that has just
        // gone fails, and the caller sees that in the result instead of Xlib ending us.
        XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    }
    ~XConnection() { XCloseDisplay(display_); }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    ::Display* get() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }

    // Nothing when the window has gone meanwhile.
    std::optional<unsigned long> Pixel(Window window, int x, int y) const {
        XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return std::nullopt;
        const unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return pixel;
    }

    std::string Name(Window window) const {
        for (const char* property : {"_NET_WM_NAME", "WM_NAME"}) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            const Atom atom = XInternAtom(display_, property, False);
            if (XGetWindowProperty(display_, window, atom, 0, 1024, False, AnyPropertyType, &type,
                                   &format, &items, &after, &data) == Success &&
                data != nullptr) {
                std::string name(reinterpret_cast<const char*>(data), items);
                XFree(data);
                if (format == 8) return name;
            }
        }
        return {};
    }

    // Waits up to `wait` for the server to have something to say.
    void Await(std::chrono::milliseconds wait) const {
        if (XPending(display_) != 0) return;
        const int fd = ConnectionNumber(display_);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval timeout{0, static_cast<suseconds_t>(wait.count() * 1000)};
        select(fd + 1, &readable, nullptr, nullptr, &timeout);
    }

  private:
    ::Display* display_;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `pid` and every process below it. (A thread's children file lists only what that thread
// started, and the browser starts its helpers from threads of its own: parents are read
// from each process's stat instead.)
std::vector<pid_t> ProcessTree(pid_t pid) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // (process, parent)
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadFile("/proc/" + name + "/stat");
        // pid (comm) state ppid ...: comm may hold spaces and parentheses.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        if (rest >> state >> parent) parents.emplace_back(std::stoi(name), parent);
    }
    std::vector<pid_t> tree{pid};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [process, parent] : parents) {
            if (parent == tree[i]) tree.push_back(process);
        }
    }
    return tree;
}

long PssKib(pid_t pid) {
    std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Pss:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
    }
    return 0;
}

// PSS summed over `pid` and every process below it.
long TreePssKib(pid_t pid) {
    long total = 0;
    for (const pid_t p : ProcessTree(pid)) total += PssKib(p);
    return total;
}

void EndTree(pid_t pid) {
    const std::vector<pid_t> tree = ProcessTree(pid);
    for (const pid_t p : tree) kill(p, SIGTERM);
    const auto deadline = Clock::now() + 5s;
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            for (const pid_t p : tree) kill(p, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    // The browser's helpers leave once their parent has gone; wait for them too, so that the
    // next run starts on an idle machine.
    for (const pid_t p : tree) {
        const auto until = Clock::now() + 5s;
        while (kill(p, 0) == 0) {
            if (Clock::now() > until) {
                kill(p, SIGKILL);
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
    }
}

// The program's top-level window of a given name, followed through every remaking.
class WindowWatch {
  public:
    WindowWatch(const XConnection& x, std::string title) : x_(x), title_(std::move(title)) {}

    // Takes in what the server has told since the last call.
    void Update() {
        while (XPending(x_.get()) != 0) {
            XEvent event;
            XNextEvent(x_.get(), &event);
            if (event.type == MapNotify && event.xmap.event == x_.root() &&
                x_.Name(event.xmap.window) == title_) {
                window_ = event.xmap.window;
                ++maps_;
            } else if (event.type == DestroyNotify && event.xdestroywindow.window == window_) {
                window_ = None;
            }
        }
    }

    // The colour at (x, y) in the window; nothing while there is no window.
    std::optional<unsigned long> Pixel(int x, int y) {
        Update();
        if (window_ == None) return std::nullopt;
        return x_.Pixel(window_, x, y);
    }

    [[nodiscard]] bool mapped() const { return window_ != None; }
    [[nodiscard]] int maps() const { return maps_; }

  private:
    const XConnection& x_;
    std::string title_;
    Window window_ = None;
    int maps_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const bool banner = argc > 1 && std::string_view(argv[1]) == "--banner";
    if (banner) ++first;
    if (argc - first < 2) {
        std::fputs("usage: window_start [--banner] TITLE PROGRAM [ARG...]\n", stderr);
        return 2;
    }

    XConnection x;
    XSelectInput(x.get(), x.root(), SubstructureNotifyMask);
    // An undrawn window shows the root underneath: made one plain colour, unlike any the
    // window draws. (Xvfb's own is a fine pattern.)
    const unsigned long empty = BlackPixel(x.get(), DefaultScreen(x.get()));
    XSetWindowBackground(x.get(), x.root(), empty);
    XClearWindow(x.get(), x.root());
    XSync(x.get(), False);
    if (x.Pixel(x.root(), 10, 10) != empty || x.Pixel(x.root(), 601, 500) != empty) {
        Fail("the root window is not one plain colour");
    }
    WindowWatch watch(x, argv[first]);

    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) Fail("cannot fork");
    if (pid == 0) {
        execvp(argv[first + 1], argv + first + 1);
        std::perror("window_start: exec");
        _exit(127);
    }
    const auto fail = [&](const std::string& why) {
        EndTree(pid);
        Fail(why);
    };

    while (!watch.mapped()) {
        if (Clock::now() - start > kLimit) fail(std::string("no window named ") + argv[first]);
        if (waitpid(pid, nullptr, WNOHANG) == pid) Fail("the program ended before its window");
        x.Await(5ms);
        watch.Update();
    }
    const Clock::time_point mapped = Clock::now();

    for (;;) {
        const std::optional<unsigned long> body = watch.Pixel(kBodyX, kBodyY);
        if (body && *body != empty) break;
        if (Clock::now() - start > kLimit) fail("the window was never drawn");
        std::this_thread::sleep_for(1ms);
    }
    const Clock::time_point drawn = Clock::now();
    const long drawn_pss = TreePssKib(pid);

    std::string banner_s = "-";
    std::string pss = "-";
    std::string processes = "-";
    if (banner) {
        // The strip as first drawn, before the browser's page is in it.
        const std::optional<unsigned long> strip = watch.Pixel(kBannerX, kBannerY);
        for (;;) {
            const std::optional<unsigned long> now = watch.Pixel(kBannerX, kBannerY);
            if (now && now != strip && *now != empty) break;
            if (Clock::now() - start > kLimit) fail("the banner never changed");
            std::this_thread::sleep_for(2ms);
        }
        banner_s = std::to_string(Seconds(Clock::now() - start));
        std::this_thread::sleep_for(kSettle);
        watch.Update();
        pss = std::to_string(TreePssKib(pid));
        processes = std::to_string(ProcessTree(pid).size());
    }
    EndTree(pid);
    std::printf("%.4f %.4f %s %d %ld %s %s\n", Seconds(mapped - start), Seconds(drawn - start),
                banner_s.c_str(), watch.maps(), drawn_pss, pss.c_str(), processes.c_str());
    return 0;
}
