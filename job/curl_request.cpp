#include "job/curl_request.h"

namespace kestrova {

CurlRequest::CurlRequest() : handle_(curl_easy_init()), usable_(handle_ != nullptr) {
    Set(CURLOPT_ERRORBUFFER, error_.data());
    // Time-outs must not raise SIGALRM in a program with threads.
    Set(CURLOPT_NOSIGNAL, 1L);
}

void CurlRequest::Append(HeaderList& list, const std::string& line) {
    if (!usable_) return;
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) {
        usable_ = false;
        return;
    }
    (void)list.release();  // `grown` is the same list, one line longer
    list.reset(grown);
}

void CurlRequest::UseHeaders() {
    Set(CURLOPT_HTTPHEADER, headers_.get());
    Set(CURLOPT_PROXYHEADER, proxy_headers_.get());
}

CURLcode CurlRequest::Perform() {
    if (!usable_) return CURLE_FAILED_INIT;
    return curl_easy_perform(handle_.get());
}

long CurlRequest::Info(CURLINFO info) const {
    long value = 0;
    if (!handle_ || curl_easy_getinfo(handle_.get(), info, &value) != CURLE_OK) return 0;
    return value;
}

std::string CurlRequest::ErrorText(CURLcode code) const {
    if (error_[0] != '\0') return error_.data();
    return curl_easy_strerror(code);
}

}  // namespace kestrova
