#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "job/address.h"
#include "job/failure.h"
#include "text/byte_text.h"

namespace kestrova {

struct HttpTimeouts {
    std::chrono::seconds connect{30};
    // A request that receives nothing for this long fails, so a stalled server cannot hold a
    // job for ever. "Something" is a complete header line or any body bytes; a slow trickle
    // is still progress and goes on.
    std::chrono::seconds idle{60};
    // What one second of the job's waits between attempts lasts. Only tests shorten it: no
    // setting or environment variable reaches it.
    std::chrono::milliseconds retry_second{1000};
    // A request that brings less than `slowest_rate` bytes a second over a whole window also
    // fails: a byte every 55 s is never idle, yet would never end.
    std::chrono::seconds rate_window{60};
    std::uint64_t slowest_rate = 1024;
};

// How many requests go to one host at once. Over HTTP/1.1 each needs a kept-alive connection
// of its own; over HTTP/2, which HTTPS servers offer as they like, they are streams of one
// connection, never more of them than the server's SETTINGS_MAX_CONCURRENT_STREAMS allows.
struct HttpConcurrency {
    int connections = 1;  // the most connections to one host, and HTTP/1.1 requests at once
    int streams = 1;      // the most requests at once to a host that answered over HTTP/2

    // What a run uses unless told otherwise: a few connections, as browsers keep to a host,
    // and on one HTTP/2 connection as many streams as the server takes, up to 64. Servers
    // take 100 or more (nginx 128): one connection carrying them is no heavier on the server
    // than carrying 16, and on a slow link each more in flight saves round trips.
    static constexpr HttpConcurrency Default() { return {4, 64}; }
    // At most `requests` at once, over as many connections at most, whatever the protocol.
    static constexpr HttpConcurrency AtMost(int requests) { return {requests, requests}; }
};

struct HttpProxy {
    std::string server;
    int port = 0;
    std::string user;
    std::string password;
};

// Where the authorities that vouch for HTTPS servers come from: the system store when both
// are empty; otherwise the file and folder given take the place of the default bundle and
// folder, as OpenSSL's SSL_CERT_FILE and SSL_CERT_DIR do.
struct TlsTrust {
    std::string ca_file;
    std::string ca_folder;

    // SSL_CERT_FILE and SSL_CERT_DIR as they are now.
    [[nodiscard]] static TlsTrust FromEnvironment();
};

struct FetchResult {
    long status = 0;          // the final answer's status, 0 when none arrived
    std::uint64_t bytes = 0;  // body bytes handed on
    Status outcome;           // why it failed, when it did
    // The final answer's Retry-After, as written; empty when it has none.
    std::string retry_after;
    // The final answer's Content-Type, as written; empty when it has none.
    std::string content_type;
    // The address whose answer ended the request, after its redirects.
    std::optional<HttpAddress> final_address;

    [[nodiscard]] bool ok() const noexcept { return outcome.ok(); }
};

// An address that is neither http nor https is never asked for.
[[nodiscard]] inline Failure NotPlainHttp() {
    return {Failure::Kind::kUnsupported, "not an http or https address"};
}

// An HTTP GET client for one job, over plain HTTP/1.1 or verified TLS (1.2 at least; peer
// and host name always checked) with HTTP/2 where the server offers it. Every request gets a
// fresh libcurl handle, so no answer can leave state behind for the next one; the handles
// share one connection cache and the TLS sessions, so the listing and every form still go
// over kept-alive connections and one handshake. Several requests can be in flight at once
// (Start, Run), all moved by one loop on the calling thread, never more to one host than
// the concurrency allows.
//
// Requests carry exactly Host, Accept, User-Agent and, when they apply,
// Proxy-Authorization and Cookie. HTTPS goes through the proxy as a CONNECT tunnel, whose
// request alone carries the credentials: the proxy never sees a path or a cookie. Redirects
// (301, 302, 303, 307, 308) are followed up to 10 hops, never from https to http; only a 2xx
// answer without Location succeeds. Answers whose framing can be read two ways are refused.
// Not thread-safe: one job, one thread.
class HttpClient {
  public:
    // Receives the body piece by piece; returning false aborts the transfer.
    using BodySink = std::function<bool(std::string_view)>;
    // Told how a started request ended.
    using Ended = std::function<void(FetchResult)>;
    using RequestId = std::uint64_t;

    // What the head of the answer whose body is the document says, before any of its body.
    struct DocumentHead {
        std::string_view content_type;
        std::string_view last_modified;  // as written; empty when the answer has none
    };
    // Receives that head; returning false ends the transfer before the body ("body not
    // accepted"), as a caller does that finds it has the document already.
    using HeadSink = std::function<bool(const DocumentHead&)>;

    explicit HttpClient(HttpTimeouts timeouts = {}, TlsTrust trust = TlsTrust::FromEnvironment());
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void SetProxy(HttpProxy proxy);
    // One request at a time until this is called.
    void SetConcurrency(HttpConcurrency concurrency);

    // Resolves `address` against the previous address followed (relative links) and makes
    // it the base for the next one, without a request. Returns the absolute address, or
    // nullopt, leaving the base as it was, when it is neither http nor https.
    std::optional<ByteText> Follow(ByteView address);

    // The address relative links resolve against now: the last one followed.
    [[nodiscard]] const std::optional<HttpAddress>& base() const;

    // Makes `address` the base of the next relative link: a listing's address after its
    // redirects, against which its links are read.
    void Rebase(HttpAddress address);

    // Follows `address`, then GETs it and the redirects it answers with, handing the body of
    // the final 2xx answer to `sink`. The redirects move no base: the address followed stays
    // the base for the next one. Nothing of an answer with any other status reaches the
    // sink. `head`, when given, hears the final 2xx answer's head first.
    FetchResult Get(ByteView address, const BodySink& sink, const HeadSink& head = {});

    // GETs into memory; an answer over `limit` bytes fails.
    FetchResult GetText(ByteView address, ByteText& body, std::size_t limit);

    // Starts a GET of `address` and the redirects it answers with, as Get does but without
    // waiting and without moving the base; `sink` takes the body, and `ended` is told the
    // result from within Run (`head`, when given, hears the final 2xx answer's head first).
    // A request waits its turn while its host has as many as the concurrency allows, or is
    // held back.
    RequestId Start(const HttpAddress& address, BodySink sink, Ended ended, HeadSink head = {});

    // Drops a started request that has not ended; its `ended` is never called.
    void Cancel(RequestId request);

    // Moves every started request on until at least one has ended (and its `ended` was
    // called) or `until` has come.
    void Run(std::chrono::steady_clock::time_point until);

    // Whether the host of `address` gave its last answer over HTTP/2: it takes several
    // requests at once on one connection.
    [[nodiscard]] bool Multiplexed(const HttpAddress& address) const;

    // Starts no request to the host of `address` before `until`, as a server that answered
    // with Retry-After asked; requests under way go on.
    void HoldBack(const HttpAddress& address, std::chrono::steady_clock::time_point until);

    // The most redirects one Get follows.
    static constexpr int kMaxRedirects = 10;

    // The largest listing page taken into memory.
    static constexpr std::size_t kDefaultTextLimit = 64u << 20;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova
