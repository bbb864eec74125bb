#include "job/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "job/address.h"
#include "job/answer_head.h"
#include "job/cookie_jar.h"
#include "job/curl_request.h"
#include "text/ascii.h"
#include "text/base64.h"

namespace kestrova {
namespace {

// The body of an error answer is read and dropped up to this size, so that the connection
// can serve the next form; a larger one costs more than a new connection.
constexpr std::uint64_t kMaxDrainedBytes = std::uint64_t{64} * 1024;

constexpr std::string_view kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;

bool IsPlainHost(std::string_view host) {
    if (host.empty()) return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return ascii::IsAlnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '[' ||
               c == ']';
    });
}

// The TLS sessions (and DNS answers) every handle of a client uses; the connections are the
// multi handle's, which moves every request.
ShareHandle MakeShare() {
    ShareHandle share(curl_share_init());
    // One thread uses the share, so it needs no lock functions.
    if (share &&
        (curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
         curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) !=
             CURLSHE_OK)) {
        share.reset();
    }
    return share;
}

// What the callbacks learn about the answer being received.
struct Exchange {
    const HttpClient::BodySink* sink = nullptr;
    const HttpClient::HeadSink* head_sink = nullptr;
    bool head_handed = false;
    AnswerHead head;
    bool sink_stopped = false;
    bool drain_too_long = false;  // an error answer's body was too large to read and drop
    bool idle_too_long = false;
    bool too_slow = false;
    std::uint64_t bytes = 0;
    std::uint64_t drained = 0;
    std::chrono::steady_clock::duration idle_limit{};
    // Set when libcurl first moves the hop: until then it waits its turn for a connection.
    std::optional<std::chrono::steady_clock::time_point> last_arrival;
    // The rate check: bytes (head and body) that arrived since the window opened at the
    // first byte; each full window must bring `window_bytes` of them.
    std::chrono::steady_clock::duration window{};
    std::uint64_t window_bytes = 0;
    std::optional<std::chrono::steady_clock::time_point> window_start;
    std::uint64_t arrived_in_window = 0;

    void Arrived(std::size_t count) {
        last_arrival = std::chrono::steady_clock::now();
        if (!window_start) window_start = *last_arrival;
        arrived_in_window += count;
    }
};

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    exchange.Arrived(length);
    // A refusal ends the transfer; libcurl then closes the connection, whose next bytes are
    // unknown.
    if (!exchange.head.Take(std::string_view(data, length))) return 0;
    if (exchange.head.Succeeded() && !exchange.head_handed && exchange.head_sink != nullptr &&
        *exchange.head_sink) {
        exchange.head_handed = true;
        if (!(*exchange.head_sink)({exchange.head.content_type(), exchange.head.last_modified()})) {
            exchange.sink_stopped = true;
            return 0;
        }
    }
    return length;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::string_view chunk(data, size * count);
    exchange.Arrived(chunk.size());
    if (!exchange.head.Succeeded()) {
        exchange.drained += chunk.size();
        if (exchange.drained > kMaxDrainedBytes) {
            exchange.drain_too_long = true;
            return 0;
        }
        return chunk.size();
    }
    if (!(*exchange.sink)(chunk)) {
        exchange.sink_stopped = true;
        return 0;
    }
    exchange.bytes += chunk.size();
    return chunk.size();
}

// libcurl calls this about once a second even while nothing arrives; a non-zero answer
// aborts. Header bytes count as arrivals, which libcurl's own low-speed limit ignores. Both
// limits are needed: a byte every 55 s is never idle for 60 s, yet would never end.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& exchange = *static_cast<Exchange*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (!exchange.last_arrival) exchange.last_arrival = now;
    if (now - *exchange.last_arrival > exchange.idle_limit) {
        exchange.idle_too_long = true;
        return 1;
    }
    if (exchange.window_start && now - *exchange.window_start >= exchange.window) {
        if (exchange.arrived_in_window < exchange.window_bytes) {
            exchange.too_slow = true;
            return 1;
        }
        exchange.window_start = now;
        exchange.arrived_in_window = 0;
    }
    return 0;
}

// Failures of the connection itself, which the next attempt may not meet: a name not
// resolved (right after boot the resolver is often not up yet), refused, reset, or closed
// before the answer was complete.
bool IsConnectionLost(CURLcode code) {
    return code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY ||
           code == CURLE_COULDNT_CONNECT || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR ||
           code == CURLE_GOT_NOTHING || code == CURLE_PARTIAL_FILE;
}

// The status with which a proxy refused to open a tunnel, 0 when it did not. libcurl reports
// that refusal as a receive error, but it is an answer.
long RefusedTunnelStatus(CURLcode code, const CurlRequest& request) {
    if (code == CURLE_OK) return 0;
    const long status = request.Info(CURLINFO_HTTP_CONNECTCODE);
    return status >= 300 ? status : 0;
}

Status OutcomeOf(const Exchange& exchange, CURLcode code, const CurlRequest& request,
                 long proxy_status) {
    using Kind = Failure::Kind;
    const AnswerHead& head = exchange.head;
    if (head.refused()) return Failure{Kind::kRefusedAnswer, head.refusal()};
    if (exchange.idle_too_long) return Failure{Kind::kTimedOut, "nothing received for too long"};
    if (exchange.too_slow) return Failure{Kind::kTimedOut, "received too slowly"};
    if (exchange.sink_stopped) return Failure{Kind::kTooLarge, "body not accepted"};
    if (head.complete() && !head.Succeeded()) {
        if (head.location()) return Failure{Kind::kRedirect, "answer is a redirect"};
        return Failure{Kind::kHttpStatus, "HTTP status " + std::to_string(head.status())};
    }
    if (proxy_status != 0) {
        return Failure{Kind::kHttpStatus, "proxy HTTP status " + std::to_string(proxy_status)};
    }
    if (code == CURLE_OPERATION_TIMEDOUT) return Failure{Kind::kTimedOut, request.ErrorText(code)};
    // libcurl's own cap on one header line (100 KiB) reports itself as out of memory.
    if (code == CURLE_OUT_OF_MEMORY && !head.complete()) {
        return Failure{Kind::kRefusedAnswer, "a header line of the answer is too large"};
    }
    if (IsConnectionLost(code)) return Failure{Kind::kConnection, request.ErrorText(code)};
    if (code != CURLE_OK) return Failure{Kind::kNetwork, request.ErrorText(code)};
    if (!head.complete()) return Failure{Kind::kConnection, "no answer"};
    return {};
}

// An answer whose Location names the address to ask for instead.
bool IsRedirect(const AnswerHead& head) {
    const int status = head.status();
    return head.complete() && head.location() &&
           (status == 301 || status == 302 || status == 303 || status == 307 || status == 308);
}

// HTTP/2 where the server offers it over TLS, when this libcurl has it (a Windows build's may
// not); HTTP/1.1 otherwise.
long SecureHttpVersion() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info != nullptr && (info->features & CURL_VERSION_HTTP2) != 0
               ? static_cast<long>(CURL_HTTP_VERSION_2TLS)
               : static_cast<long>(CURL_HTTP_VERSION_1_1);
}

// Read anew for every client, so on each job's own thread; nothing in the program changes the
// environment, so no thread writes it while another reads.
std::string FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

TlsTrust TlsTrust::FromEnvironment() {
    return {kestrova::FromEnvironment("SSL_CERT_FILE"), kestrova::FromEnvironment("SSL_CERT_DIR")};
}

// One request the client was asked for: its hops, each a fresh libcurl handle, one after the
// other.
struct Transfer {
    HttpClient::RequestId id = 0;
    HttpClient::BodySink sink;
    HttpClient::HeadSink head;
    HttpClient::Ended ended;
    HttpAddress current;  // the hop asked for now
    int hop = 0;
    // The hop under way; none while the request waits its turn.
    std::unique_ptr<Exchange> exchange;
    std::unique_ptr<CurlRequest> request;
    std::string host;  // whose turn the hop takes (HostKey)
};

struct HttpClient::Impl {
    HttpTimeouts timeouts;
    TlsTrust trust;
    // Declared before the loop and the transfers, so that it outlives every handle using it.
    ShareHandle share = MakeShare();
    CurlMulti multi;
    std::optional<HttpProxy> proxy;
    std::optional<HttpAddress> base;
    CookieJar cookies;
    HttpConcurrency concurrency;
    RequestId next_id = 1;
    std::map<RequestId, Transfer> transfers;
    std::deque<RequestId> waiting;  // started, no hop under way, in the order started
    std::map<CURL*, RequestId> by_handle;
    std::map<std::string, int> under_way;  // hops under way by host
    std::set<std::string> multiplexed;     // hosts whose last answer came over HTTP/2
    // Hosts held back by a Retry-After, and until when.
    std::map<std::string, std::chrono::steady_clock::time_point> held;
    long host_connections = 0;  // libcurl's cap on connections to one host, as last set

    Impl();
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    [[nodiscard]] std::string HostKey(const HttpAddress& target) const;
    void Configure(CurlRequest& request, const HttpAddress& target, Exchange& exchange) const;
    void ConfigureTls(CurlRequest& request) const;
    // Starts the hops of waiting requests whose host has room; those that cannot be made
    // end at once, into `ended`.
    void StartWaiting(std::vector<std::pair<RequestId, FetchResult>>& ended);
    // Sets libcurl's cap on connections to one host for the hops under way.
    void CapHostConnections();
    // Starts `transfer`'s hop; a failure when it cannot be made.
    Status Launch(Transfer& transfer);
    // What the hop that ended with `code` brought: the request's result, or nothing when it
    // goes on with a redirect.
    std::optional<FetchResult> Land(Transfer& transfer, CURLcode code);
    void StopHop(Transfer& transfer);
    // The earliest moment a held-back host may be asked again.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> NextRelease() const;
};

HttpClient::Impl::Impl() {
    // HTTP/2 streams share a connection. How many requests go to a host at once is our own
    // limit (StartWaiting); libcurl's limits (SetConcurrency, CapHostConnections) are the guard
    // that no code path passes it, and keep to the streams the server allows.
    multi.Set(CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
}

HttpClient::Impl::~Impl() {
    for (auto& [id, transfer] : transfers) StopHop(transfer);
}

// Whose connections a hop uses: the proxy's for plain HTTP through it, else the site's (a
// CONNECT tunnel is a connection to the site).
std::string HttpClient::Impl::HostKey(const HttpAddress& target) const {
    if (proxy && !target.secure) return "proxy";
    return (target.secure ? "https://" : "http://") + target.host + ":" +
           std::to_string(target.port);
}

// Sets every option and header line of one request.
void HttpClient::Impl::Configure(CurlRequest& request, const HttpAddress& target,
                                 Exchange& exchange) const {
    // Through a proxy, plain HTTP puts the credentials on the request itself; HTTPS puts them
    // on the CONNECT request only, so that neither the server nor anyone else inside the
    // tunnel sees them.
    const bool tunnel = proxy && target.secure;
    const std::string credentials =
        proxy && !proxy->user.empty()
            ? "Proxy-Authorization: Basic " + Base64(proxy->user + ":" + proxy->password)
            : std::string();
    // Built by hand rather than through libcurl's options, which would put Proxy-Authorization
    // and Cookie before Accept and User-Agent and add Proxy-Connection.
    request.AddHeader("Accept: text/html, */*");
    request.AddHeader("User-Agent: " + std::string(kUserAgent));
    if (!credentials.empty() && !tunnel) request.AddHeader(credentials);
    if (!credentials.empty() && tunnel) request.AddProxyHeader(credentials);
    if (const std::string cookie = cookies.HeaderFor(target); !cookie.empty()) {
        request.AddHeader("Cookie: " + cookie);
    }
    request.AddHeader("Proxy-Connection:");
    request.UseHeaders();

    const std::string url = (target.secure ? "https://" : "http://") + target.host + ":" +
                            std::to_string(target.port) + "/";
    const std::string request_target = proxy && !tunnel ? AbsoluteForm(target) : target.target;
    std::string proxy_url;  // empty: never a proxy from http_proxy in the environment
    if (proxy) {
        const bool ipv6 =
            proxy->server.find(':') != std::string::npos && proxy->server.front() != '[';
        // The scheme is spelled out so that a server text can never pick SOCKS or another
        // proxy type.
        proxy_url = "http://" + (ipv6 ? "[" + proxy->server + "]" : proxy->server);
    }
    // Redirects are followed by Get, which checks each hop's scheme and keeps its cookies.
    request.Set(CURLOPT_PROTOCOLS_STR, "http,https");
    request.Set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    request.Set(CURLOPT_FOLLOWLOCATION, 0L);
    request.Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    request.Set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    request.Set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeouts.connect.count()));
    request.Set(CURLOPT_BUFFERSIZE, 256L * 1024);
    request.Set(CURLOPT_SHARE, share.get());
    request.Set(CURLOPT_PROXY, proxy_url.c_str());
    request.Set(CURLOPT_NOPROXY, "");
    if (proxy) {
        request.Set(CURLOPT_PROXYPORT, static_cast<long>(proxy->port));
        request.Set(CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        request.Set(CURLOPT_HTTPPROXYTUNNEL, tunnel ? 1L : 0L);
        // The proxy's answer to CONNECT is no part of the server's answer.
        request.Set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    }
    if (target.secure) ConfigureTls(request);
    request.Set(CURLOPT_URL, url.c_str());
    request.Set(CURLOPT_REQUEST_TARGET, request_target.c_str());
    request.Set(CURLOPT_HEADERFUNCTION, &OnHeader);
    request.Set(CURLOPT_HEADERDATA, &exchange);
    request.Set(CURLOPT_WRITEFUNCTION, &OnBody);
    request.Set(CURLOPT_WRITEDATA, &exchange);
    request.Set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
    request.Set(CURLOPT_XFERINFODATA, &exchange);
    request.Set(CURLOPT_NOPROGRESS, 0L);
}

// Verification is always on; there is no switch to turn it off. HTTP/2 where the server
// offers it.
void HttpClient::Impl::ConfigureTls(CurlRequest& request) const {
    request.Set(CURLOPT_HTTP_VERSION, SecureHttpVersion());
    // Until the first answer says whether the host speaks HTTP/2, a second request waits for
    // it rather than open a connection of its own.
    request.Set(CURLOPT_PIPEWAIT, 1L);
    request.Set(CURLOPT_SSL_VERIFYPEER, 1L);
    request.Set(CURLOPT_SSL_VERIFYHOST, 2L);
    request.Set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!trust.ca_file.empty()) request.Set(CURLOPT_CAINFO, trust.ca_file.c_str());
    // Windows' Schannel takes no folder of certificates (SSL_CERT_FILE serves there); the
    // system's store stays in use rather than every HTTPS request failing.
    if (!trust.ca_folder.empty()) request.SetIfBuiltIn(CURLOPT_CAPATH, trust.ca_folder.c_str());
}

Status HttpClient::Impl::Launch(Transfer& transfer) {
    using Kind = Failure::Kind;
    if (!share) return Failure{Kind::kInternal, "no HTTP connection cache"};
    if (proxy && (!IsPlainHost(proxy->server) || proxy->port < 1 || proxy->port > 65535)) {
        return Failure{Kind::kNetwork, "unusable proxy server or port"};
    }
    auto exchange = std::make_unique<Exchange>();
    exchange->sink = &transfer.sink;
    exchange->head_sink = &transfer.head;
    exchange->idle_limit = timeouts.idle;
    exchange->window = timeouts.rate_window;
    exchange->window_bytes =
        timeouts.slowest_rate * static_cast<std::uint64_t>(timeouts.rate_window.count());
    // A fresh handle per hop: libcurl 7.88 keeps header state on a handle from one transfer
    // to the next, which a hostile answer can turn into a double free.
    auto request = std::make_unique<CurlRequest>();
    Configure(*request, transfer.current, *exchange);
    if (!request->usable() || !multi.Add(*request)) {
        return Failure{Kind::kInternal, "request options rejected"};
    }
    by_handle[request->handle()] = transfer.id;
    ++under_way[transfer.host];
    transfer.exchange = std::move(exchange);
    transfer.request = std::move(request);
    return {};
}

void HttpClient::Impl::StopHop(Transfer& transfer) {
    if (!transfer.request) return;
    multi.Remove(*transfer.request);
    by_handle.erase(transfer.request->handle());
    if (--under_way[transfer.host] == 0) under_way.erase(transfer.host);
    transfer.request.reset();
    transfer.exchange.reset();
}

std::optional<FetchResult> HttpClient::Impl::Land(Transfer& transfer, CURLcode code) {
    using Kind = Failure::Kind;
    const Exchange& exchange = *transfer.exchange;
    const CurlRequest& request = *transfer.request;
    const AnswerHead& head = exchange.head;
    if (!head.refused()) {
        for (const std::string& value : head.set_cookies()) cookies.Store(transfer.current, value);
    }
    FetchResult result;
    result.final_address = transfer.current;
    result.status = head.status();
    if (head.complete()) {
        if (request.Info(CURLINFO_HTTP_VERSION) == CURL_HTTP_VERSION_2_0) {
            multiplexed.insert(transfer.host);
        } else {
            multiplexed.erase(transfer.host);
        }
    }
    // Its body is never needed: one too large to drain, or cut short, does not stop the hop.
    if (IsRedirect(head) && !head.refused()) {
        const std::string location = *head.location();
        StopHop(transfer);
        const auto fail = [&result](std::string why) {
            result.outcome = Failure{Kind::kRedirect, std::move(why)};
            return result;
        };
        if (transfer.hop == kMaxRedirects) return fail("more than 10 redirects");
        // An empty reference would name the answering address itself.
        if (location.empty()) return fail("redirect without an address");
        // Relative to the request it answers, like any link of its page.
        auto next = ResolveAddress(&transfer.current, location);
        if (!next) return fail("redirect to an address that is not http or https");
        if (transfer.current.secure && !next->secure) return fail("redirect from https to http");
        transfer.current = std::move(*next);
        transfer.host = HostKey(transfer.current);
        ++transfer.hop;
        waiting.push_front(transfer.id);  // its turn was taken when it started
        return std::nullopt;
    }
    result.content_type = head.content_type();
    const long proxy_status = RefusedTunnelStatus(code, request);
    if (proxy_status != 0) result.status = proxy_status;
    result.retry_after = head.retry_after().value_or("");
    result.bytes = exchange.bytes;
    result.outcome = OutcomeOf(exchange, code, request, proxy_status);
    StopHop(transfer);
    return result;
}

void HttpClient::Impl::StartWaiting(std::vector<std::pair<RequestId, FetchResult>>& ended) {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(held, [&](const auto& hold) { return hold.second <= now; });
    for (auto next = waiting.begin(); next != waiting.end();) {
        Transfer& transfer = transfers.at(*next);
        const int limit =
            multiplexed.contains(transfer.host) ? concurrency.streams : concurrency.connections;
        const auto busy = under_way.find(transfer.host);
        if (held.contains(transfer.host) ||
            (busy != under_way.end() && busy->second >= std::max(limit, 1))) {
            ++next;
            continue;
        }
        if (Status launched = Launch(transfer); !launched) {
            FetchResult result;
            result.outcome = launched.failure();
            result.final_address = transfer.current;
            ended.emplace_back(transfer.id, std::move(result));
        }
        next = waiting.erase(next);
    }
    CapHostConnections();
}

// A server says how many streams it takes on one connection (SETTINGS_MAX_CONCURRENT_STREAMS).
// libcurl never puts more on a connection, but it does not tell us the figure, and a hop it
// cannot place there gets a connection of its own while the host has fewer than this cap;
// at the cap, the hop waits inside libcurl for a stream to end. So while an HTTP/2 host has
// hops under way the cap is one: its streams beyond the server's figure wait on its one
// connection. The cap is the multi handle's, for every host: an HTTP/1.1 host fetched
// meanwhile gets one connection too.
void HttpClient::Impl::CapHostConnections() {
    const bool streaming = std::any_of(under_way.begin(), under_way.end(), [&](const auto& host) {
        return multiplexed.contains(host.first);
    });
    const long cap = streaming ? 1L : static_cast<long>(std::max(concurrency.connections, 1));
    if (cap == host_connections) return;
    multi.Set(CURLMOPT_MAX_HOST_CONNECTIONS, cap);
    host_connections = cap;
}

std::optional<std::chrono::steady_clock::time_point> HttpClient::Impl::NextRelease() const {
    std::optional<std::chrono::steady_clock::time_point> first;
    for (const auto& [host, until] : held) {
        if (!first || until < *first) first = until;
    }
    return first;
}

HttpClient::HttpClient(HttpTimeouts timeouts, TlsTrust trust) : impl_(std::make_unique<Impl>()) {
    impl_->timeouts = timeouts;
    impl_->trust = std::move(trust);
}

HttpClient::~HttpClient() = default;

void HttpClient::SetProxy(HttpProxy proxy) { impl_->proxy = std::move(proxy); }

void HttpClient::SetConcurrency(HttpConcurrency concurrency) {
    impl_->concurrency = concurrency;
    impl_->multi.Set(CURLMOPT_MAX_CONCURRENT_STREAMS,
                     static_cast<long>(std::max(concurrency.streams, 1)));
    impl_->CapHostConnections();
}

std::optional<ByteText> HttpClient::Follow(ByteView address) {
    return FollowLink(impl_->base, address);
}

const std::optional<HttpAddress>& HttpClient::base() const { return impl_->base; }

void HttpClient::Rebase(HttpAddress address) { impl_->base = std::move(address); }

// The hops move only this request: the next link of a page still resolves against what the
// page listed.
FetchResult HttpClient::Get(ByteView address, const BodySink& sink, const HeadSink& head) {
    if (!Follow(address)) {
        FetchResult result;
        result.outcome = NotPlainHttp();
        return result;
    }
    std::optional<FetchResult> out;
    Start(
        *impl_->base, sink, [&out](FetchResult result) { out = std::move(result); }, head);
    while (!out) Run(std::chrono::steady_clock::time_point::max());
    return std::move(*out);
}

FetchResult HttpClient::GetText(ByteView address, ByteText& body, std::size_t limit) {
    body.clear();
    FetchResult result = Get(address, [&](std::string_view chunk) {
        if (chunk.size() > limit - body.size()) return false;
        body.append(chunk);
        return true;
    });
    if (!result.ok()) body.clear();
    return result;
}

HttpClient::RequestId HttpClient::Start(const HttpAddress& address, BodySink sink, Ended ended,
                                        HeadSink head) {
    const RequestId id = impl_->next_id++;
    Transfer& transfer = impl_->transfers[id];
    transfer.id = id;
    transfer.sink = std::move(sink);
    transfer.head = std::move(head);
    transfer.ended = std::move(ended);
    transfer.current = address;
    transfer.host = impl_->HostKey(address);
    impl_->waiting.push_back(id);
    return id;
}

void HttpClient::Cancel(RequestId request) {
    const auto found = impl_->transfers.find(request);
    if (found == impl_->transfers.end()) return;
    impl_->StopHop(found->second);
    std::erase(impl_->waiting, request);
    impl_->transfers.erase(found);
}

void HttpClient::Run(std::chrono::steady_clock::time_point until) {
    using Clock = std::chrono::steady_clock;
    // libcurl calls the progress callbacks, which keep the time limits, when it is moved: at
    // least once a second, as its own blocking loop does.
    constexpr std::chrono::milliseconds kLongestWait{1000};
    Impl& impl = *impl_;
    std::vector<std::pair<RequestId, FetchResult>> ended;
    while (true) {
        impl.StartWaiting(ended);
        std::vector<std::pair<CURL*, CURLcode>> landed;
        const bool moved = impl.multi.Perform(landed);
        for (const auto& [handle, code] : landed) {
            const auto found = impl.by_handle.find(handle);
            if (found == impl.by_handle.end()) continue;
            Transfer& transfer = impl.transfers.at(found->second);
            if (auto result = impl.Land(transfer, code)) {
                ended.emplace_back(transfer.id, std::move(*result));
            }
        }
        if (!moved) {
            // Nothing moves any more: every hop under way ends here.
            for (auto& [id, transfer] : impl.transfers) {
                if (!transfer.request) continue;
                impl.StopHop(transfer);
                FetchResult result;
                result.outcome = Failure{Failure::Kind::kInternal, "the network library failed"};
                result.final_address = transfer.current;
                ended.emplace_back(id, std::move(result));
            }
        }
        if (!ended.empty()) break;
        if (!landed.empty()) continue;  // a redirect's next hop starts at once
        const Clock::time_point now = Clock::now();
        if (now >= until) return;
        auto wait = kLongestWait;
        if (until - now < wait) {
            wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        }
        if (const auto release = impl.NextRelease(); release && *release - now < wait) {
            wait = std::chrono::ceil<std::chrono::milliseconds>(*release - now);
        }
        impl.multi.Wait(wait);
    }
    // Told last, once the client is in order again: a caller may start or cancel requests.
    for (auto& [id, result] : ended) {
        const auto found = impl.transfers.find(id);
        if (found == impl.transfers.end()) continue;  // cancelled by an earlier one's caller
        const Ended tell = std::move(found->second.ended);
        std::erase(impl.waiting, id);
        impl.transfers.erase(found);
        tell(std::move(result));
    }
}

bool HttpClient::Multiplexed(const HttpAddress& address) const {
    return impl_->multiplexed.contains(impl_->HostKey(address));
}

void HttpClient::HoldBack(const HttpAddress& address, std::chrono::steady_clock::time_point until) {
    auto& held = impl_->held[impl_->HostKey(address)];
    held = std::max(held, until);
}

}  // namespace kestrova
