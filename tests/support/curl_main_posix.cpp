// Test entry point for suites that use the HTTP client: the network library is set up once,
// before any test starts a thread, as the programs do in main.
#include <curl/curl.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
    const int status = RUN_ALL_TESTS();
    curl_global_cleanup();
    return status;
}
