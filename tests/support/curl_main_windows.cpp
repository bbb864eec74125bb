// Test entry point for suites that use the HTTP client: the network library is set up once,
// before any test starts a thread, as the programs do in main (on Windows this also starts
// Winsock).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include <curl/curl.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // The output goes out as written, UTF-8 with LF line ends, as on Linux: ctest reads the
    // list of tests from it, and a CR at each line's end would become part of the names.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    ::SetConsoleOutputCP(CP_UTF8);
    ::testing::InitGoogleTest(&argc, argv);
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
    const int status = RUN_ALL_TESTS();
    curl_global_cleanup();
    return status;
}
