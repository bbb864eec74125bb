#include "job/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace kestrova {
namespace {

// Status and header lines longer than this fail the request.
constexpr std::size_t kMaxLineBytes = 16384;

constexpr std::string_view kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

std::string Base64(std::string_view in) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(in[i]) << 16 |
                           static_cast<unsigned char>(in[i + 1]) << 8 |
                           static_cast<unsigned char>(in[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (const std::size_t left = in.size() - i; left > 0) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (left == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool IsPlainHost(std::string_view host) {
    if (host.empty()) return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
               c == ':' || c == '[' || c == ']';
    });
}

}  // namespace

// What the callbacks learn about the answer being received.
struct Exchange {
    const HttpAddress* request = nullptr;
    CookieJar* cookies = nullptr;
    const HttpClient::BodySink* sink = nullptr;
    long status = 0;
    bool has_location = false;
    bool line_too_long = false;
    bool refused_body = false;  // the answer's status rules its body out
    bool sink_stopped = false;
    bool bad_length = false;  // a Content-Length that is no number, or two that differ
    bool idle_too_long = false;
    std::optional<std::string> content_length;
    std::uint64_t bytes = 0;
    std::chrono::steady_clock::duration idle_limit{};
    std::chrono::steady_clock::time_point last_arrival = std::chrono::steady_clock::now();

    [[nodiscard]] bool Succeeded() const { return status >= 200 && status < 300 && !has_location; }
};

struct HttpClient::Impl {
    HttpTimeouts timeouts;
    CurlHandle curl{curl_easy_init()};
    std::array<char, CURL_ERROR_SIZE> error{};
    std::optional<HttpProxy> proxy;
    std::optional<HttpAddress> previous;
    CookieJar cookies;

    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user);
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user);
    static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    std::string Configure(const HttpAddress& target, Exchange& exchange, HeaderList& headers);
    FetchResult Get(ByteView address, const BodySink& sink);
};

std::size_t HttpClient::Impl::OnHeader(char* data, std::size_t size, std::size_t count,
                                       void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    exchange.last_arrival = std::chrono::steady_clock::now();
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() > kMaxLineBytes) {
        exchange.line_too_long = true;
        return 0;
    }
    if (StartsWithNoCase(line, "HTTP/")) {
        // A new answer: an interim 1xx one is over, its headers count for nothing.
        exchange.has_location = false;
        exchange.content_length.reset();
        const auto space = line.find(' ');
        exchange.status = 0;
        if (space != std::string_view::npos && line.size() >= space + 4) {
            const std::string_view code = line.substr(space + 1, 3);
            if (std::all_of(code.begin(), code.end(), ::isdigit)) {
                exchange.status = std::stol(std::string(code));
            }
        }
    } else if (StartsWithNoCase(line, "location:")) {
        exchange.has_location = true;
    } else if (StartsWithNoCase(line, "set-cookie:")) {
        exchange.cookies->Store(*exchange.request, line.substr(11));
    } else if (StartsWithNoCase(line, "content-length:")) {
        // libcurl reads an oversized length as "until close" and takes the last of several,
        // either of which could pass a cut-off answer for a complete one.
        const std::string value(TrimBlanks(line.substr(15)));
        const bool number = !value.empty() && value.size() <= 18 &&
                            std::all_of(value.begin(), value.end(), ::isdigit);
        if (!number || (exchange.content_length && *exchange.content_length != value)) {
            exchange.bad_length = true;
            return 0;
        }
        exchange.content_length = value;
    }
    return size * count;
}

std::size_t HttpClient::Impl::OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    exchange.last_arrival = std::chrono::steady_clock::now();
    if (!exchange.Succeeded()) {
        exchange.refused_body = true;
        return 0;
    }
    const std::string_view chunk(data, size * count);
    if (!(*exchange.sink)(chunk)) {
        exchange.sink_stopped = true;
        return 0;
    }
    exchange.bytes += chunk.size();
    return chunk.size();
}

// libcurl calls this about once a second even while nothing arrives; a non-zero answer
// aborts. Header bytes count as arrivals, which libcurl's own low-speed limit ignores.
int HttpClient::Impl::OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& exchange = *static_cast<Exchange*>(user);
    if (std::chrono::steady_clock::now() - exchange.last_arrival > exchange.idle_limit) {
        exchange.idle_too_long = true;
        return 1;
    }
    return 0;
}

// Sets every option for one request; returns an error text, empty when all took.
std::string HttpClient::Impl::Configure(const HttpAddress& target, Exchange& exchange,
                                        HeaderList& headers) {
    CURL* h = curl.get();
    const std::string url = "http://" + target.host + ":" + std::to_string(target.port) + "/";
    const std::string request_target = proxy ? AbsoluteForm(target) : target.target;

    // Built by hand rather than through libcurl's options, which would put Proxy-Authorization
    // and Cookie before Accept and User-Agent and add Proxy-Connection.
    std::vector<std::string> lines{"Accept: text/html, */*",
                                   "User-Agent: " + std::string(kUserAgent)};
    if (proxy && !proxy->user.empty()) {
        lines.push_back("Proxy-Authorization: Basic " +
                        Base64(proxy->user + ":" + proxy->password));
    }
    if (const std::string cookie = cookies.HeaderFor(target); !cookie.empty()) {
        lines.push_back("Cookie: " + cookie);
    }
    lines.emplace_back("Proxy-Connection:");
    for (const std::string& line : lines) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) return "out of memory";
        headers.release();
        headers.reset(grown);
    }

    const auto set = [&](CURLoption option, auto value) {
        return curl_easy_setopt(h, option, value) == CURLE_OK;
    };
    const bool ok =
        set(CURLOPT_URL, url.c_str()) && set(CURLOPT_REQUEST_TARGET, request_target.c_str()) &&
        set(CURLOPT_HTTPHEADER, headers.get()) && set(CURLOPT_HEADERFUNCTION, &OnHeader) &&
        set(CURLOPT_HEADERDATA, &exchange) && set(CURLOPT_WRITEFUNCTION, &OnBody) &&
        set(CURLOPT_WRITEDATA, &exchange) && set(CURLOPT_XFERINFOFUNCTION, &OnProgress) &&
        set(CURLOPT_XFERINFODATA, &exchange) && set(CURLOPT_NOPROGRESS, 0L);
    return ok ? std::string() : "request options rejected";
}

FetchResult HttpClient::Impl::Get(ByteView address, const BodySink& sink) {
    FetchResult result;
    const auto target = ResolveAddress(previous ? &*previous : nullptr, address);
    if (!target) {
        result.error = "not a plain http address";
        return result;
    }
    previous = target;
    if (!curl) {
        result.error = "no HTTP handle";
        return result;
    }
    if (proxy && (!IsPlainHost(proxy->server) || proxy->port < 1 || proxy->port > 65535)) {
        result.error = "unusable proxy server or port";
        return result;
    }

    Exchange exchange;
    exchange.request = &*previous;
    exchange.cookies = &cookies;
    exchange.sink = &sink;
    exchange.idle_limit = timeouts.idle;
    HeaderList headers;
    if (std::string problem = Configure(*target, exchange, headers); !problem.empty()) {
        result.error = std::move(problem);
        return result;
    }
    error[0] = '\0';
    const CURLcode code = curl_easy_perform(curl.get());
    // The handle keeps pointers to these; clear them before they go.
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, nullptr);

    result.status = exchange.status;
    result.bytes = exchange.bytes;
    if (exchange.line_too_long) {
        result.error = "header line too long";
    } else if (exchange.bad_length) {
        result.error = "invalid Content-Length";
    } else if (exchange.idle_too_long) {
        result.error = "nothing received for too long";
    } else if (exchange.sink_stopped) {
        result.error = "body not accepted";
    } else if (exchange.status != 0 && !exchange.Succeeded()) {
        result.error = exchange.has_location ? "answer is a redirect"
                                             : "HTTP status " + std::to_string(exchange.status);
    } else if (code != CURLE_OK) {
        result.error = error[0] != '\0' ? std::string(error.data()) : curl_easy_strerror(code);
    } else if (exchange.status == 0) {
        result.error = "no answer";
    } else {
        result.ok = true;
    }
    return result;
}

HttpClient::HttpClient(HttpTimeouts timeouts) : impl_(std::make_unique<Impl>()) {
    impl_->timeouts = timeouts;
    CURL* h = impl_->curl.get();
    if (h == nullptr) return;
    // Options that never change for the handle's life. A failed one leaves the handle
    // stricter or plainer than wanted, never laxer, so they are not checked one by one.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, impl_->error.data());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeouts.connect.count()));
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
    // Never a proxy from http_proxy or no_proxy in the environment.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
}

HttpClient::~HttpClient() = default;

void HttpClient::SetProxy(HttpProxy proxy) {
    CURL* h = impl_->curl.get();
    if (h != nullptr) {
        const bool ipv6 =
            proxy.server.find(':') != std::string::npos && proxy.server.front() != '[';
        const std::string host = ipv6 ? "[" + proxy.server + "]" : proxy.server;
        // The scheme is spelled out so that a server text can never pick SOCKS or another
        // proxy type.
        curl_easy_setopt(h, CURLOPT_PROXY, ("http://" + host).c_str());
        curl_easy_setopt(h, CURLOPT_PROXYPORT, static_cast<long>(proxy.port));
        curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 0L);
    }
    impl_->proxy = std::move(proxy);
}

FetchResult HttpClient::Get(ByteView address, const BodySink& sink) {
    return impl_->Get(address, sink);
}

FetchResult HttpClient::GetText(ByteView address, ByteText& body, std::size_t limit) {
    body.clear();
    FetchResult result = Get(address, [&](std::string_view chunk) {
        if (chunk.size() > limit - body.size()) return false;
        body.append(chunk);
        return true;
    });
    if (!result.ok) body.clear();
    return result;
}

}  // namespace kestrova
