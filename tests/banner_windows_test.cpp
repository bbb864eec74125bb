// The banner module as the window uses it: loaded by its path after the fact, each function
// looked up by name, its control put in a real top-level window. Under Wine without a browser
// engine the control may not be made at all, or made but load nothing: what is checked here
// holds either way, and where the control exists, that it sits where the window put it.
#include <objbase.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include "app/browser_windows/banner_control.h"

namespace kestrova {
namespace {

// The name the window loads it by.
constexpr wchar_t kModuleName[] = L"kestrova-banner.dll";

// Width and height.
using Size = std::pair<LONG, LONG>;

// The module, loaded from beside this test program as the window loads it from beside itself.
class BannerModule {
  public:
    BannerModule() : module_(::LoadLibraryW((ProgramFolder() + kModuleName).c_str())) {}
    ~BannerModule() {
        if (module_ != nullptr) ::FreeLibrary(module_);
    }
    BannerModule(const BannerModule&) = delete;
    BannerModule& operator=(const BannerModule&) = delete;

    [[nodiscard]] HMODULE handle() const { return module_; }

    template <typename Function>
    [[nodiscard]] Function Find(const char* name) const {
        // Through the one function type a cast may lose nothing to.
        using Plain = void (*)();
        return reinterpret_cast<Function>(reinterpret_cast<Plain>(::GetProcAddress(module_, name)));
    }

    [[nodiscard]] std::wstring Path() const {
        std::wstring path(32768, L'\0');
        path.resize(::GetModuleFileNameW(module_, path.data(), static_cast<DWORD>(path.size())));
        return path;
    }

  private:
    static std::wstring ProgramFolder() {
        std::wstring path(32768, L'\0');
        path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
        return path.substr(0, path.find_last_of(L"\\/") + 1);
    }

    HMODULE module_;
};

// Every function of the module, found by the names the window looks up.
struct BannerFunctions {
    explicit BannerFunctions(const BannerModule& module)
        : create(module.Find<decltype(&kestrova_banner_create)>("kestrova_banner_create")),
          resize(module.Find<decltype(&kestrova_banner_resize)>("kestrova_banner_resize")),
          navigate(module.Find<decltype(&kestrova_banner_navigate)>("kestrova_banner_navigate")),
          flatten(module.Find<decltype(&kestrova_banner_flatten)>("kestrova_banner_flatten")),
          destroy(module.Find<decltype(&kestrova_banner_destroy)>("kestrova_banner_destroy")),
          home_page(
              module.Find<decltype(&kestrova_banner_home_page)>("kestrova_banner_home_page")) {}

    [[nodiscard]] bool complete() const {
        return create && resize && navigate && flatten && destroy && home_page;
    }

    decltype(&kestrova_banner_create) create;
    decltype(&kestrova_banner_resize) resize;
    decltype(&kestrova_banner_navigate) navigate;
    decltype(&kestrova_banner_flatten) flatten;
    decltype(&kestrova_banner_destroy) destroy;
    decltype(&kestrova_banner_home_page) home_page;
};

// A plain top-level window standing in for Kestrova's, with the strip's size.
class TopWindow {
  public:
    TopWindow()
        : window_(::CreateWindowExW(0, L"STATIC", L"Kestrova",
                                    WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 640, 120, nullptr,
                                    nullptr, nullptr, nullptr)) {
        if (window_ != nullptr) ::ShowWindow(window_, SW_SHOWNOACTIVATE);
    }
    ~TopWindow() {
        if (window_ != nullptr) ::DestroyWindow(window_);
    }
    TopWindow(const TopWindow&) = delete;
    TopWindow& operator=(const TopWindow&) = delete;

    [[nodiscard]] HWND handle() const { return window_; }

    [[nodiscard]] Size ClientSize() const {
        RECT area{};
        ::GetClientRect(window_, &area);
        return {area.right - area.left, area.bottom - area.top};
    }

    // The size of the control's window, the one child the banner puts in.
    [[nodiscard]] Size ChildSize() const {
        RECT area{};
        const HWND child = ::GetWindow(window_, GW_CHILD);
        if (child != nullptr) ::GetWindowRect(child, &area);
        return {area.right - area.left, area.bottom - area.top};
    }

  private:
    HWND window_;
};

struct Seen {
    int completions = 0;
    int right_presses = 0;
};

void Completed(void* context) { ++static_cast<Seen*>(context)->completions; }
void RightPressed(void* context) { ++static_cast<Seen*>(context)->right_presses; }

// Runs this thread's messages, as the window's loop does, until `done` or the time is up.
template <typename Done>
void PumpUntil(Done done, DWORD milliseconds) {
    const ULONGLONG end = ::GetTickCount64() + milliseconds;
    while (!done() && ::GetTickCount64() < end) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
}

class BannerControl : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(module_.handle(), nullptr) << "the module does not load: " << ::GetLastError();
        ASSERT_TRUE(functions_.complete());
    }

    BannerModule module_;
    BannerFunctions functions_{module_};
};

// The page's address names the module by its full path; a buffer one short of the address
// and its null takes nothing, and the page itself is in the module.
TEST_F(BannerControl, HomePageIsThePageInsideTheModule) {
    const std::wstring expected = L"res://" + module_.Path() + L"/banner.html";
    const int length = static_cast<int>(expected.size());
    struct Case {
        int capacity;
        int returned;
    };
    for (const Case c :
         {Case{0, 0}, Case{length, 0}, Case{length + 1, length}, Case{length + 100, length}}) {
        std::wstring out(static_cast<std::size_t>(std::max(c.capacity, 1)), L'#');
        EXPECT_EQ(functions_.home_page(out.data(), c.capacity), c.returned) << c.capacity;
        if (c.returned > 0) {
            EXPECT_EQ(std::wstring(out.c_str()), expected);
        }
    }
    EXPECT_EQ(functions_.home_page(nullptr, 100), 0);

    const HRSRC page = ::FindResourceW(module_.handle(), L"BANNER.HTML", RT_HTML);
    ASSERT_NE(page, nullptr);
    const auto* bytes =
        static_cast<const char*>(::LockResource(::LoadResource(module_.handle(), page)));
    ASSERT_NE(bytes, nullptr);
    const std::string text(bytes, ::SizeofResource(module_.handle(), page));
    EXPECT_NE(text.find("</html>"), std::string::npos);
    EXPECT_NE(::FindResourceW(module_.handle(), MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION),
              nullptr);
}

// No window, or one that is gone: no control, and a null banner is taken by every function
// without harm.
TEST_F(BannerControl, NoControlWithoutAWindow) {
    HWND gone = nullptr;
    {
        const TopWindow window;
        gone = window.handle();
    }
    Seen seen;
    for (const HWND parent : {HWND{nullptr}, gone}) {
        EXPECT_EQ(functions_.create(parent, Completed, RightPressed, &seen), nullptr);
    }
    functions_.resize(nullptr, 10, 10);
    functions_.flatten(nullptr, 0);
    EXPECT_NE(functions_.navigate(nullptr, L"about:blank"), 0);
    functions_.destroy(nullptr);
}

// Where the control can be made, it fills the window's client area, follows a resize, loads
// the home page, and is flattened and destroyed whether or not the page ever came. A thread in
// COM's multithreaded apartment, where the control cannot live, gets none.
TEST_F(BannerControl, TheControlLivesInARealWindow) {
    const TopWindow window;
    if (window.handle() == nullptr) {
        GTEST_SKIP() << "no top-level window can be made here (Wine without a display)";
    }
    Seen seen;
    KestrovaBanner* from_wrong_apartment = nullptr;
    std::thread([&] {
        if (FAILED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return;
        from_wrong_apartment = functions_.create(window.handle(), Completed, RightPressed, &seen);
        functions_.destroy(from_wrong_apartment);
        ::CoUninitialize();
    }).join();
    EXPECT_EQ(from_wrong_apartment, nullptr);

    KestrovaBanner* const banner =
        functions_.create(window.handle(), Completed, RightPressed, &seen);
    if (banner == nullptr) GTEST_SKIP() << "no web browser control here";
    EXPECT_EQ(window.ChildSize(), window.ClientSize());
    functions_.resize(banner, 300, 40);
    EXPECT_EQ(window.ChildSize(), Size(300, 40));

    std::wstring home(32768, L'\0');
    home.resize(
        static_cast<std::size_t>(functions_.home_page(home.data(), static_cast<int>(home.size()))));
    ASSERT_FALSE(home.empty());
    const int navigated = functions_.navigate(banner, home.c_str());
    EXPECT_EQ(navigated, 0) << std::hex << navigated;
    EXPECT_NE(functions_.navigate(banner, nullptr), 0);
    PumpUntil([&] { return seen.completions > 0; }, 5000);
    for (const int border_choice : {0, 1}) functions_.flatten(banner, border_choice);
    functions_.resize(banner, -1, -1);
    functions_.destroy(banner);
    EXPECT_EQ(::GetWindow(window.handle(), GW_CHILD), nullptr);
}

}  // namespace
}  // namespace kestrova
