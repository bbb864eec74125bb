/*
 * Wraps libcurl's easy and multi handles, remembering a failed setup step in usable_ instead of
 * throwing. Once that is false, Set and Append do nothing and CurlMulti::Add turns the request
 * away. Perform reports an ended transfer, which stays attached until Remove.
 */
#include "job/curl_request.h"

namespace kestrova {

CurlRequest::CurlRequest() : handle_(curl_easy_init()), usable_(handle_ != nullptr) {
    Set(CURLOPT_ERRORBUFFER, error_.data());
    // Time-outs must not raise SIGALRM in a program with threads.
    Set(CURLOPT_NOSIGNAL, 1L);
}

void CurlRequest::Append(HeaderList& list, const std::string& line) {
    if (!usable_) return;
    // On failure libcurl leaves the old list intact, so `list` still owns it.
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) {
        usable_ = false;
        return;
    }
    (void)list.release();  // `grown` is the same list, one line longer
    list.reset(grown);
}

void CurlRequest::UseHeaders() {
    // libcurl keeps these pointers without copying the lists; one still empty passes null, and
    // lines added to it later would not be sent.
    Set(CURLOPT_HTTPHEADER, headers_.get());
    Set(CURLOPT_PROXYHEADER, proxy_headers_.get());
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

CurlMulti::CurlMulti() : handle_(curl_multi_init()), usable_(handle_ != nullptr) {}

bool CurlMulti::Add(CurlRequest& request) {
    return usable_ && request.usable() &&
           curl_multi_add_handle(handle_.get(), request.handle()) == CURLM_OK;
}

void CurlMulti::Remove(CurlRequest& request) {
    curl_multi_remove_handle(handle_.get(), request.handle());
}

bool CurlMulti::Perform(std::vector<std::pair<CURL*, CURLcode>>& ended) {
    int running = 0;
    const bool moved = curl_multi_perform(handle_.get(), &running) == CURLM_OK;
    int left = 0;
    // Read even after a failed perform, so transfers that had already ended still reach the
    // caller.
    while (const CURLMsg* message = curl_multi_info_read(handle_.get(), &left)) {
        if (message->msg == CURLMSG_DONE) {
            ended.emplace_back(message->easy_handle, message->data.result);
        }
    }
    return moved;
}

void CurlMulti::Wait(std::chrono::milliseconds most) {
    curl_multi_poll(handle_.get(), nullptr, 0, static_cast<int>(most.count()), nullptr);
}

}  // namespace kestrova
