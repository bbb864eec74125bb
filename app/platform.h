#pragma once

// What the window does differently on each system (platform_posix.cpp, platform_windows.cpp).
namespace kestrova {

// Whether the program runs with the system administrator's user id (Linux's root).
[[nodiscard]] bool IsRunAsRoot();

// Ends the process at once with `status`: no static destructors, no waiting for other threads.
[[noreturn]] void EndProcessNow(int status);

}  // namespace kestrova
