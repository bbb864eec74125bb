/*
 * Runs an HTTP server on threads: one accepts connections, and each connection gets a worker that
 * reads a request head, records it, asks the handler for a Reply and plays it out. The threads
 * share stopping_, which their waiting loops poll so that destruction can join them, and mutex_
 * guards the recorded requests. Handlers run outside that lock, so several connections may be in
 * the handler at once.
 */
#include "tests/support/scripted_server.h"

#include <algorithm>
#include <stdexcept>

namespace kestrova::testing {

namespace {

// How long a server thread waits on a socket before it looks whether the server is stopping.
constexpr std::chrono::milliseconds kPollStep{20};

}  // namespace

// For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving "/a". With no space at all, first + 1
// wraps to 0, which is harmless as the check below returns an empty string.
std::string RawRequest::Target() const {
    const auto first = head.find(' ');
    const auto second = head.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) return {};
    return head.substr(first + 1, second - first - 1);
}

std::vector<std::string> RawRequest::HeaderLines() const {
    std::vector<std::string> lines;
    std::size_t from = head.find("\r\n");
    while (from != std::string::npos) {
        from += 2;
        const auto end = head.find("\r\n", from);
        if (end == std::string::npos || end == from) break;
        lines.push_back(head.substr(from, end - from));
        // Stay on this line's CRLF: the step at the top skips it, and at the blank line the next
        // CRLF follows at once, so end == from stops the loop.
        from = end;
    }
    return lines;
}

ScriptedServer::ScriptedServer(std::map<std::string, Reply> routes)
    : ScriptedServer([routes = std::move(routes)](const RawRequest& request) {
          // The whole raw target must match, so "/a?x=1" does not find a route "/a".
          const auto it = routes.find(request.Target());
          return it != routes.end() ? it->second : Reply{HttpStatus(404, "Not Found")};
      }) {}

ScriptedServer::ScriptedServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ListenOnLoopback(port_);
    // Started last, since the thread uses handler_ and listener_ straight away.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
    // Every wait of the server's threads is a short one that looks at this.
    stopping_ = true;
    // The acceptor goes first: it alone adds to workers_, so once it has ended the list can be
    // walked without the lock.
    acceptor_.join();
    for (auto& worker : workers_) worker.join();
    CloseSocket(listener_);
}

std::string ScriptedServer::Url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::vector<RawRequest> ScriptedServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool ScriptedServer::WaitOrStop(std::chrono::milliseconds delay) const {
    const auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until) {
        if (stopping_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stopping_;
}

void ScriptedServer::AcceptLoop() {
    while (!stopping_) {
        if (!WaitReadable(listener_, kPollStep)) continue;
        const SocketHandle socket = AcceptConnection(listener_);
        if (socket == kNoSocket) continue;
        const int connection = ++connections_;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, socket, connection] { Serve(socket, connection); });
    }
}

void ScriptedServer::Serve(SocketHandle socket, int connection) {
    std::string buffer;
    bool open = true;
    while (open && ReceiveHead(socket, buffer)) {
        const auto end = buffer.find("\r\n\r\n") + 4;
        RawRequest request{buffer.substr(0, end), connection};
        // Bytes after the blank line stay in the buffer, so pipelined requests are answered in
        // turn.
        buffer.erase(0, end);
        {
            // Recorded before the handler runs, so a request counts even when its reply is never
            // sent.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const Reply reply = handler_(request);
        if (!WaitOrStop(reply.delay_before) || !SendReply(socket, reply)) break;
        if (reply.stall_after) Stall(socket);
        if (reply.reset_after) ResetOnClose(socket);
        open = !reply.stall_after && !reply.reset_after && !reply.close_after;
    }
    CloseSocket(socket);
}

bool ScriptedServer::ReceiveHead(SocketHandle socket, std::string& buffer) const {
    char chunk[4096];
    while (buffer.find("\r\n\r\n") == std::string::npos) {
        if (stopping_) return false;
        if (!WaitReadable(socket, kPollStep)) continue;
        const std::ptrdiff_t n = ReceiveSome(socket, chunk, sizeof chunk);
        if (n == kWouldBlock) continue;
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return !stopping_;
}

bool ScriptedServer::SendReply(SocketHandle socket, const Reply& reply) const {
    std::string_view out = reply.bytes;
    const bool trickle = reply.byte_interval.count() > 0;
    while (!out.empty()) {
        if (stopping_) return false;
        const std::ptrdiff_t n = SendSome(socket, out.data(), trickle ? 1 : out.size());
        if (n == kWouldBlock) {
            WaitWritable(socket, kPollStep);
            continue;
        }
        if (n <= 0) return false;
        out.remove_prefix(static_cast<std::size_t>(n));
        // The pause falls between bytes only: 3 bytes at 10 ms take two pauses.
        if (trickle && !out.empty() && !WaitOrStop(reply.byte_interval)) return false;
    }
    return true;
}

// Incoming bytes are read and dropped, since unread data would hide the client's hang-up behind
// it.
void ScriptedServer::Stall(SocketHandle socket) const {
    char chunk[4096];
    while (!stopping_) {
        if (!WaitReadable(socket, kPollStep)) continue;
        const std::ptrdiff_t n = ReceiveSome(socket, chunk, sizeof chunk);
        if (n != kWouldBlock && n <= 0) return;
    }
}

// `extra_headers` goes in as given just before the blank line, so each header in it must end with
// its own CRLF.
std::string HttpStatus(int status, std::string_view reason, std::string_view body,
                       std::string_view extra_headers) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           std::string(extra_headers) + "\r\n" + std::string(body);
}

std::string HttpOk(std::string_view body, std::string_view extra_headers) {
    return HttpStatus(200, "OK", body, extra_headers);
}

}  // namespace kestrova::testing
