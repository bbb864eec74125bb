#pragma once

// The banner module's face on Windows: the system's web browser control, made and driven
// through plain C functions, so that the window (Qt) and this module (plain Win32 and COM)
// share no C++ library and the window can load it late, by name.
#include <windows.h>

extern "C" {

struct KestrovaBanner;
typedef void (*KestrovaBannerEvent)(void* context);

// The system's web browser control as a child window filling `parent`'s client area, nothing
// loaded yet, no scroll bars; null when it cannot be made (no browser engine, COM refused). The
// thread must be free to take OLE's single-threaded apartment. `download_complete` runs after
// each completed load of the top page (successful or not); `right_press` runs instead of the
// page's context menu. Both on the thread that made it (the window's UI thread; its message
// loop pumps COM), which is the thread that calls the other functions too.
__declspec(dllexport) KestrovaBanner* kestrova_banner_create(HWND parent,
                                                             KestrovaBannerEvent download_complete,
                                                             KestrovaBannerEvent right_press,
                                                             void* context);

__declspec(dllexport) void kestrova_banner_resize(KestrovaBanner* banner, int width, int height);

// 0 when the navigation started, otherwise the HRESULT that refused it. `res:` addresses reach
// this module's own pages (see kestrova_banner_home_page).
__declspec(dllexport) int kestrova_banner_navigate(KestrovaBanner* banner, const wchar_t* address);

// Makes the loaded page sit flat in the strip: no scroll bars, and no border round the body when
// `border_choice` is 0 (any other value gives the page its own border back). Silently does
// nothing when there is no HTML document with a body.
__declspec(dllexport) void kestrova_banner_flatten(KestrovaBanner* banner, int border_choice);

// Takes the control out of the window and frees it; `banner` may be null.
__declspec(dllexport) void kestrova_banner_destroy(KestrovaBanner* banner);

// The address of the built-in banner page inside this module (res://<this dll's path>/banner.html),
// written into `out` (capacity in wide chars, the terminating null included); returns its
// length, 0 when it does not fit.
__declspec(dllexport) int kestrova_banner_home_page(wchar_t* out, int capacity);
}
