/*
 * Gives the scripted server its loopback sockets through Winsock. Making a listener also starts
 * Winsock, so that call has to come before the others. Sockets travel as SocketHandle and are
 * turned back into SOCKET at each system call. Results of receives and sends pass through one
 * translation into the shared codes, so callers need not know Winsock's errors.
 */
#include "tests/support/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

namespace kestrova::testing {

namespace {

SOCKET Native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

// Winsock counts its users: this process is one from its first server on. (Where libcurl
// was set up first, this is its second start, which costs nothing.)
void StartWinsock() {
    // A static local is initialised once, even when several threads arrive together; a failed
    // start is remembered too, so each later call throws again.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) throw std::runtime_error("scripted server: Winsock does not start");
}

bool SetNonBlocking(SOCKET socket) {
    u_long on = 1;
    return ::ioctlsocket(socket, FIONBIO, &on) == 0;
}

bool WaitFor(SocketHandle socket, SHORT events, std::chrono::milliseconds timeout) {
    WSAPOLLFD p{Native(socket), events, 0};
    return ::WSAPoll(&p, 1, static_cast<INT>(timeout.count())) > 0;
}

std::ptrdiff_t Moved(int n) {
    if (n > 0) return n;
    if (n == 0) return kClosed;
    // Winsock reports errors through its own per-thread value, not errno, and another Winsock call
    // could overwrite it, so it is read straight after the failure.
    const int error = ::WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR ? kWouldBlock : kFailed;
}

// Winsock takes lengths as int, so a larger size_t must not be cast directly. A request for 3 MiB
// moves at most 1 MiB (1 << 20) per call, and the caller goes on from the count returned.
int Chunk(std::size_t size) {
    constexpr std::size_t kMost = 1 << 20;
    return static_cast<int>(size < kMost ? size : kMost);
}

}  // namespace

SocketHandle ListenOnLoopback(int& port) {
    StartWinsock();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    // Connections accepted from a non-blocking listener are non-blocking too.
    if (s == INVALID_SOCKET || !SetNonBlocking(s) ||
        ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 64) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (s != INVALID_SOCKET) ::closesocket(s);
        throw std::runtime_error("scripted server: cannot listen on loopback");
    }
    port = ntohs(addr.sin_port);
    return static_cast<SocketHandle>(s);
}

SocketHandle AcceptConnection(SocketHandle listener) {
    const SOCKET s = ::accept(Native(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) return kNoSocket;
    // Set explicitly on the new socket as well; a connection that cannot be made non-blocking is
    // closed, since a later receive on it could hang a server thread.
    if (!SetNonBlocking(s)) {
        ::closesocket(s);
        return kNoSocket;
    }
    return static_cast<SocketHandle>(s);
}

bool WaitReadable(SocketHandle socket, std::chrono::milliseconds timeout) {
    return WaitFor(socket, POLLRDNORM, timeout);
}

bool WaitWritable(SocketHandle socket, std::chrono::milliseconds timeout) {
    return WaitFor(socket, POLLWRNORM, timeout);
}

std::ptrdiff_t ReceiveSome(SocketHandle socket, char* into, std::size_t size) {
    return Moved(::recv(Native(socket), into, Chunk(size), 0));
}

std::ptrdiff_t SendSome(SocketHandle socket, const char* bytes, std::size_t size) {
    const int n = ::send(Native(socket), bytes, Chunk(size), 0);
    // Zero means a closed peer only when receiving, so a send that moved nothing is reported as
    // one to retry.
    return n == 0 ? kWouldBlock : Moved(n);
}

void ResetOnClose(SocketHandle socket) {
    // Lingering switched on with zero seconds makes closesocket discard unsent data and reset the
    // connection.
    linger hard{1, 0};
    ::setsockopt(Native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
                 sizeof hard);
}

void CloseSocket(SocketHandle socket) { ::closesocket(Native(socket)); }

}  // namespace kestrova::testing
