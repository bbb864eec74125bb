/*
 * Gives the scripted server its loopback sockets through POSIX calls. A listener comes first, each
 * accepted connection is a descriptor of its own, and the caller closes both. Receives and sends
 * return at once, so a caller told kWouldBlock waits with the matching call and tries again. No
 * state is kept here between calls.
 */
#include "tests/support/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kestrova::testing {

namespace {

int Fd(SocketHandle socket) { return static_cast<int>(socket); }

bool WaitFor(SocketHandle socket, short events, std::chrono::milliseconds timeout) {
    pollfd p{Fd(socket), events, 0};
    // poll also reports errors and hang-ups that were not asked for, so a dead socket counts as
    // ready and the next receive or send tells what happened.
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    return ready > 0;
}

std::ptrdiff_t Moved(ssize_t n) {
    if (n > 0) return n;
    if (n == 0) return kClosed;
    // A call interrupted by a signal moved nothing but did no harm, so it is retried like an empty
    // socket.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kWouldBlock : kFailed;
}

}  // namespace

SocketHandle ListenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // bind gets port 0, which lets the system choose; getsockname then overwrites addr with the
    // chosen port.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) || ::listen(fd, 64) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len)) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("scripted server: cannot listen on loopback");
    }
    port = ntohs(addr.sin_port);
    return fd;
}

SocketHandle AcceptConnection(SocketHandle listener) {
    const int fd = ::accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    return fd < 0 ? kNoSocket : fd;
}

bool WaitReadable(SocketHandle socket, std::chrono::milliseconds timeout) {
    return WaitFor(socket, POLLIN, timeout);
}

bool WaitWritable(SocketHandle socket, std::chrono::milliseconds timeout) {
    return WaitFor(socket, POLLOUT, timeout);
}

std::ptrdiff_t ReceiveSome(SocketHandle socket, char* into, std::size_t size) {
    return Moved(::recv(Fd(socket), into, size, 0));
}

std::ptrdiff_t SendSome(SocketHandle socket, const char* bytes, std::size_t size) {
    // Without MSG_NOSIGNAL, sending to a peer that has gone would raise SIGPIPE and by default end
    // the test process.
    const ssize_t n = ::send(Fd(socket), bytes, size, MSG_NOSIGNAL);
    return n == 0 ? kWouldBlock : Moved(n);
}

void ResetOnClose(SocketHandle socket) {
    linger hard{1, 0};
    ::setsockopt(Fd(socket), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

void CloseSocket(SocketHandle socket) { ::close(Fd(socket)); }

}  // namespace kestrova::testing
