#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace kestrova::testing {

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
        from = end;
    }
    return lines;
}

ScriptedServer::ScriptedServer(std::map<std::string, Reply> routes)
    : ScriptedServer([routes = std::move(routes)](const RawRequest& request) {
          const auto it = routes.find(request.Target());
          return it != routes.end() ? it->second : Reply{HttpStatus(404, "Not Found")};
      }) {}

ScriptedServer::ScriptedServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) ||
        ::listen(listen_fd_, 64) ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len)) {
        throw std::runtime_error("scripted server: cannot listen on loopback");
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& worker : workers_) worker.join();
    ::close(listen_fd_);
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
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        const int connection = ++connections_;
        std::lock_guard lock(mutex_);
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd, connection] { Serve(fd, connection); });
    }
}

void ScriptedServer::Serve(int fd, int connection) {
    std::string buffer;
    char chunk[4096];
    bool open = true;
    while (open && !stopping_) {
        const auto end = buffer.find("\r\n\r\n");
        if (end == std::string::npos) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        RawRequest request{buffer.substr(0, end + 4), connection};
        buffer.erase(0, end + 4);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const Reply reply = handler_(request);
        if (!WaitOrStop(reply.delay_before)) break;
        std::string_view out = reply.bytes;
        const bool trickle = reply.byte_interval.count() > 0;
        while (!out.empty()) {
            const ssize_t n = ::send(fd, out.data(), trickle ? 1 : out.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            out.remove_prefix(static_cast<std::size_t>(n));
            if (trickle && !out.empty() && !WaitOrStop(reply.byte_interval)) break;
        }
        if (reply.stall_after) {
            // Wait until the client hangs up or the server stops.
            pollfd p{fd, POLLIN, 0};
            while (!stopping_) {
                if (::poll(&p, 1, 20) > 0 && ::recv(fd, chunk, sizeof chunk, 0) <= 0) break;
            }
            open = false;
        }
        if (reply.reset_after) {
            linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            open = false;
        }
        if (reply.close_after) open = false;
    }
    {
        std::lock_guard lock(mutex_);
        std::erase(open_fds_, fd);
    }
    ::close(fd);
}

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
