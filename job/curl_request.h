#pragma once

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrova {

// One libcurl transfer: the handle and what it points to (header lists, error buffer), which
// live exactly as long as the handle. Options are set through Set, which remembers a refused
// one: a lost option could make the request laxer than meant (a lost empty CURLOPT_PROXY
// would let proxies from the environment back in), so such a request is never performed.
class CurlRequest {
  public:
    CurlRequest();
    CurlRequest(const CurlRequest&) = delete;
    CurlRequest& operator=(const CurlRequest&) = delete;

    template <typename Value>
    void Set(CURLoption option, Value value) {
        if (usable_ && curl_easy_setopt(handle_.get(), option, value) != CURLE_OK) usable_ = false;
    }

    // An option this build of libcurl may lack: false, and the request still usable, when it
    // is not built in.
    template <typename Value>
    bool SetIfBuiltIn(CURLoption option, Value value) {
        if (!usable_) return false;
        const CURLcode code = curl_easy_setopt(handle_.get(), option, value);
        if (code != CURLE_OK && code != CURLE_NOT_BUILT_IN) usable_ = false;
        return code == CURLE_OK;
    }

    // A header line for the server, in the order given; sent once UseHeaders is called.
    void AddHeader(const std::string& line) { Append(headers_, line); }
    // A header line for the proxy only (CONNECT), never for the server.
    void AddProxyHeader(const std::string& line) { Append(proxy_headers_, line); }
    void UseHeaders();

    // False when libcurl had no handle or memory, or refused an option.
    [[nodiscard]] bool usable() const { return usable_; }
    // The handle, for the CurlMulti that moves it.
    [[nodiscard]] CURL* handle() const { return handle_.get(); }
    // A number libcurl knows about the transfer, 0 when it does not say.
    [[nodiscard]] long Info(CURLINFO info) const;
    // libcurl's words for why `code` happened, the more precise error buffer when it has any.
    [[nodiscard]] std::string ErrorText(CURLcode code) const;

  private:
    struct HandleDeleter {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };
    struct ListDeleter {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };
    using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

    void Append(HeaderList& list, const std::string& line);

    // Declared before the handle: the handle, cleaned up first, points at them.
    std::array<char, CURL_ERROR_SIZE> error_{};
    HeaderList headers_;
    HeaderList proxy_headers_;
    std::unique_ptr<CURL, HandleDeleter> handle_;
    bool usable_ = false;
};

// The loop that moves several transfers at once (libcurl's multi interface). Every call comes
// from one thread, which also runs every callback of the transfers it moves.
class CurlMulti {
  public:
    CurlMulti();
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;

    // False when libcurl had no handle or memory, or refused an option.
    [[nodiscard]] bool usable() const { return usable_; }

    template <typename Value>
    void Set(CURLMoption option, Value value) {
        if (usable_ && curl_multi_setopt(handle_.get(), option, value) != CURLM_OK) usable_ = false;
    }

    // Hands a request over to be moved; false when libcurl refuses it. It must be removed
    // before it is destroyed.
    [[nodiscard]] bool Add(CurlRequest& request);
    void Remove(CurlRequest& request);

    // Moves every transfer as far as it goes without waiting, adding those that ended, each
    // with how, to `ended`. False when libcurl itself failed (out of memory): then nothing
    // moves any more.
    [[nodiscard]] bool Perform(std::vector<std::pair<CURL*, CURLcode>>& ended);

    // Waits up to `most` for something to do: data on a connection, or a time-out of libcurl's.
    void Wait(std::chrono::milliseconds most);

  private:
    struct MultiDeleter {
        void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
    };

    std::unique_ptr<CURLM, MultiDeleter> handle_;
    bool usable_ = false;
};

}  // namespace kestrova
