#include "job/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <vector>

#include "job/address.h"
#include "job/cookie_jar.h"
#include "text/ascii.h"
#include "text/base64.h"

namespace kestrova {
namespace {

// Status and header lines longer than this fail the request.
constexpr std::size_t kMaxLineBytes = 16384;
// A whole answer head (interim answers included) larger than this fails the request: it also
// bounds what the cookie store can be made to hold.
constexpr std::size_t kMaxHeadBytes = std::size_t{300} * 1024;
// The body of an error answer is read and dropped up to this size, so that the connection
// can serve the next form; a larger one costs more than a new connection.
constexpr std::uint64_t kMaxDrainedBytes = std::uint64_t{64} * 1024;

constexpr std::string_view kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

bool IsPlainHost(std::string_view host) {
    if (host.empty()) return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return ascii::IsAlnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '[' ||
               c == ']';
    });
}

ShareHandle MakeShare() {
    ShareHandle share(curl_share_init());
    // One thread uses the share, so it needs no lock functions.
    if (share &&
        (curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
         curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK)) {
        share.reset();
    }
    return share;
}

// What the callbacks learn about the answer being received.
struct Exchange {
    // What the line before was, for a folded (white-space-led) line that continues it.
    enum class LineKind { kStatus, kFraming, kOther };

    const HttpClient::BodySink* sink = nullptr;
    long status = 0;
    bool has_location = false;
    std::optional<std::string> content_length;
    bool chunked = false;
    LineKind previous_line = LineKind::kOther;
    std::size_t head_bytes = 0;
    std::vector<std::string> set_cookies;  // stored only once the head is known to be sound
    std::string refusal;  // why the answer's head was refused, empty while it is acceptable
    bool sink_stopped = false;
    bool drain_too_long = false;  // an error answer's body was too large to read and drop
    bool idle_too_long = false;
    std::uint64_t bytes = 0;
    std::uint64_t drained = 0;
    std::chrono::steady_clock::duration idle_limit{};
    std::chrono::steady_clock::time_point last_arrival = std::chrono::steady_clock::now();

    [[nodiscard]] bool Succeeded() const { return status >= 200 && status < 300 && !has_location; }

    // Ends the transfer; libcurl then closes the connection, whose next bytes are unknown.
    std::size_t Refuse(std::string why) {
        refusal = std::move(why);
        return 0;
    }

    void StartAnswer(std::string_view status_line) {
        // An interim 1xx answer is over: its headers count for nothing.
        has_location = false;
        content_length.reset();
        chunked = false;
        status = 0;
        const auto space = status_line.find(' ');
        if (space != std::string_view::npos && status_line.size() >= space + 4) {
            const std::string_view code = status_line.substr(space + 1, 3);
            if (ascii::AllDigits(code)) status = std::stol(std::string(code));
        }
    }

    // The codings of one Transfer-Encoding line, added to those of earlier lines. "chunked"
    // must come last and once; any coding but "identity" and "chunked" leaves a body that
    // cannot be undone, and a form stored that way would be corrupt.
    std::size_t AddCodings(std::string_view list, std::size_t accepted) {
        while (!list.empty()) {
            const auto comma = list.find(',');
            const std::string coding = ascii::Lower(ascii::TrimBlanks(list.substr(0, comma)));
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            if (coding.empty()) continue;
            if (chunked) return Refuse("a transfer coding after chunked");
            if (coding == "chunked") {
                chunked = true;
            } else if (coding != "identity") {
                return Refuse("unknown transfer coding");
            }
        }
        return accepted;
    }

    // libcurl reads an oversized length as "until close" and takes the last of several,
    // either of which could pass a cut-off answer for a complete one.
    std::size_t AddLength(std::string_view text, std::size_t accepted) {
        const std::string value(ascii::TrimBlanks(text));
        if (!ascii::AllDigits(value) || value.size() > 18 ||
            (content_length && *content_length != value)) {
            return Refuse("invalid Content-Length");
        }
        content_length = value;
        return accepted;
    }

    std::size_t OnHeaderLine(std::string_view line, std::size_t accepted) {
        if (line.ends_with('\n')) line.remove_suffix(1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() > kMaxLineBytes) return Refuse("header line too long");
        // Many parsers take a bare CR for a line end: the head would read two ways.
        if (line.find('\r') != std::string_view::npos) return Refuse("CR inside a header line");
        if (!line.empty() && ascii::IsBlank(line.front())) {
            // A folded line onto the status line or a framing header would change how the
            // answer is read; onto any other header it only continues a value we ignore.
            if (previous_line != LineKind::kOther) return Refuse("folded header line");
            return accepted;
        }
        previous_line = LineKind::kOther;
        if (ascii::StartsWithNoCase(line, "HTTP/")) {
            StartAnswer(line);
            previous_line = LineKind::kStatus;
        } else if (ascii::StartsWithNoCase(line, "location:")) {
            has_location = true;
        } else if (ascii::StartsWithNoCase(line, "set-cookie:")) {
            set_cookies.emplace_back(line.substr(11));
        } else if (ascii::StartsWithNoCase(line, "content-length:")) {
            previous_line = LineKind::kFraming;
            if (AddLength(line.substr(15), accepted) == 0) return 0;
        } else if (ascii::StartsWithNoCase(line, "transfer-encoding:")) {
            previous_line = LineKind::kFraming;
            if (AddCodings(line.substr(18), accepted) == 0) return 0;
        }
        // RFC 9112 6.3 names both together a sign of request smuggling.
        if (chunked && content_length) return Refuse("both Content-Length and chunked");
        return accepted;
    }
};

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    exchange.last_arrival = std::chrono::steady_clock::now();
    const std::size_t length = size * count;
    exchange.head_bytes += length;
    if (exchange.head_bytes > kMaxHeadBytes) return exchange.Refuse("answer head too large");
    return exchange.OnHeaderLine(std::string_view(data, length), length);
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    exchange.last_arrival = std::chrono::steady_clock::now();
    const std::string_view chunk(data, size * count);
    if (!exchange.Succeeded()) {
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
// aborts. Header bytes count as arrivals, which libcurl's own low-speed limit ignores.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& exchange = *static_cast<Exchange*>(user);
    if (std::chrono::steady_clock::now() - exchange.last_arrival > exchange.idle_limit) {
        exchange.idle_too_long = true;
        return 1;
    }
    return 0;
}

Status OutcomeOf(const Exchange& exchange, CURLcode code, const char* curl_error) {
    using Kind = Failure::Kind;
    if (!exchange.refusal.empty()) return Failure{Kind::kRefusedAnswer, exchange.refusal};
    if (exchange.idle_too_long) return Failure{Kind::kTimedOut, "nothing received for too long"};
    if (exchange.sink_stopped) return Failure{Kind::kTooLarge, "body not accepted"};
    if (exchange.status != 0 && !exchange.Succeeded()) {
        if (exchange.has_location) return Failure{Kind::kRedirect, "answer is a redirect"};
        return Failure{Kind::kHttpStatus, "HTTP status " + std::to_string(exchange.status)};
    }
    if (code != CURLE_OK) {
        const Kind kind = code == CURLE_OPERATION_TIMEDOUT ? Kind::kTimedOut : Kind::kNetwork;
        return Failure{kind, curl_error[0] != '\0' ? curl_error : curl_easy_strerror(code)};
    }
    if (exchange.status == 0) return Failure{Kind::kNetwork, "no answer"};
    return {};
}

}  // namespace

struct HttpClient::Impl {
    HttpTimeouts timeouts;
    ShareHandle share = MakeShare();
    std::optional<HttpProxy> proxy;
    std::optional<HttpAddress> base;
    CookieJar cookies;

    bool BuildHeaders(const HttpAddress& target, HeaderList& headers) const;
    bool Configure(CURL* h, const HttpAddress& target, Exchange& exchange,
                   const HeaderList& headers, char* error_buffer) const;
    FetchResult Get(const HttpAddress& target, const BodySink& sink);
};

bool HttpClient::Impl::BuildHeaders(const HttpAddress& target, HeaderList& headers) const {
    const auto append = [&headers](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) return false;
        (void)headers.release();
        headers.reset(grown);
        return true;
    };
    // Built by hand rather than through libcurl's options, which would put Proxy-Authorization
    // and Cookie before Accept and User-Agent and add Proxy-Connection.
    if (!append("Accept: text/html, */*") || !append("User-Agent: " + std::string(kUserAgent))) {
        return false;
    }
    if (proxy && !proxy->user.empty() &&
        !append("Proxy-Authorization: Basic " + Base64(proxy->user + ":" + proxy->password))) {
        return false;
    }
    if (const std::string cookie = cookies.HeaderFor(target);
        !cookie.empty() && !append("Cookie: " + cookie)) {
        return false;
    }
    return append("Proxy-Connection:");
}

// Sets every option of one request's handle; false when any is refused, since a lost one
// could make the request laxer than meant (a lost empty CURLOPT_PROXY would let proxies from
// the environment back in).
bool HttpClient::Impl::Configure(CURL* h, const HttpAddress& target, Exchange& exchange,
                                 const HeaderList& headers, char* error_buffer) const {
    const std::string url = "http://" + target.host + ":" + std::to_string(target.port) + "/";
    const std::string request_target = proxy ? AbsoluteForm(target) : target.target;
    std::string proxy_url;  // empty: never a proxy from http_proxy in the environment
    if (proxy) {
        const bool ipv6 =
            proxy->server.find(':') != std::string::npos && proxy->server.front() != '[';
        // The scheme is spelled out so that a server text can never pick SOCKS or another
        // proxy type.
        proxy_url = "http://" + (ipv6 ? "[" + proxy->server + "]" : proxy->server);
    }
    const auto set = [h](CURLoption option, auto value) {
        return curl_easy_setopt(h, option, value) == CURLE_OK;
    };
    return set(CURLOPT_ERRORBUFFER, error_buffer) && set(CURLOPT_NOSIGNAL, 1L) &&
           set(CURLOPT_PROTOCOLS_STR, "http") && set(CURLOPT_REDIR_PROTOCOLS_STR, "http") &&
           set(CURLOPT_FOLLOWLOCATION, 0L) &&
           set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
           set(CURLOPT_HTTP_CONTENT_DECODING, 0L) &&
           set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeouts.connect.count())) &&
           set(CURLOPT_BUFFERSIZE, 256L * 1024) && set(CURLOPT_SHARE, share.get()) &&
           set(CURLOPT_PROXY, proxy_url.c_str()) && set(CURLOPT_NOPROXY, "") &&
           (!proxy || (set(CURLOPT_PROXYPORT, static_cast<long>(proxy->port)) &&
                       set(CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP)) &&
                       set(CURLOPT_HTTPPROXYTUNNEL, 0L))) &&
           set(CURLOPT_URL, url.c_str()) && set(CURLOPT_REQUEST_TARGET, request_target.c_str()) &&
           set(CURLOPT_HTTPHEADER, headers.get()) && set(CURLOPT_HEADERFUNCTION, &OnHeader) &&
           set(CURLOPT_HEADERDATA, &exchange) && set(CURLOPT_WRITEFUNCTION, &OnBody) &&
           set(CURLOPT_WRITEDATA, &exchange) && set(CURLOPT_XFERINFOFUNCTION, &OnProgress) &&
           set(CURLOPT_XFERINFODATA, &exchange) && set(CURLOPT_NOPROGRESS, 0L);
}

FetchResult HttpClient::Impl::Get(const HttpAddress& target, const BodySink& sink) {
    FetchResult result;
    if (!share) {
        result.outcome = Failure{Failure::Kind::kInternal, "no HTTP connection cache"};
        return result;
    }
    if (proxy && (!IsPlainHost(proxy->server) || proxy->port < 1 || proxy->port > 65535)) {
        result.outcome = Failure{Failure::Kind::kNetwork, "unusable proxy server or port"};
        return result;
    }
    Exchange exchange;
    exchange.sink = &sink;
    exchange.idle_limit = timeouts.idle;
    std::array<char, CURL_ERROR_SIZE> error{};
    HeaderList headers;
    // A fresh handle per request: libcurl 7.88 keeps header state on a handle from one
    // transfer to the next, which a hostile answer can turn into a double free.
    const CurlHandle curl(curl_easy_init());
    if (!curl || !BuildHeaders(target, headers) ||
        !Configure(curl.get(), target, exchange, headers, error.data())) {
        result.outcome = Failure{Failure::Kind::kInternal, "request options rejected"};
        return result;
    }
    const CURLcode code = curl_easy_perform(curl.get());
    if (exchange.refusal.empty()) {
        for (const std::string& value : exchange.set_cookies) cookies.Store(target, value);
    }
    result.status = exchange.status;
    result.bytes = exchange.bytes;
    result.outcome = OutcomeOf(exchange, code, error.data());
    return result;
}

HttpClient::HttpClient(HttpTimeouts timeouts) : impl_(std::make_unique<Impl>()) {
    impl_->timeouts = timeouts;
}

HttpClient::~HttpClient() = default;

void HttpClient::SetProxy(HttpProxy proxy) { impl_->proxy = std::move(proxy); }

std::optional<ByteText> HttpClient::Follow(ByteView address) {
    auto target = ResolveAddress(impl_->base ? &*impl_->base : nullptr, address);
    if (!target) return std::nullopt;
    impl_->base = std::move(target);
    return AbsoluteForm(*impl_->base);
}

FetchResult HttpClient::Get(ByteView address, const BodySink& sink) {
    if (!Follow(address)) {
        FetchResult result;
        result.outcome = NotPlainHttp();
        return result;
    }
    return impl_->Get(*impl_->base, sink);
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

}  // namespace kestrova
