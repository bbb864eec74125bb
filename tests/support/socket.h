#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kestrova::testing {

// The few socket calls the scripted server makes, over the system's own sockets (a file
// descriptor on Linux, a SOCKET on Windows; both fit here). Every socket is non-blocking, so
// that no thread of a test server waits on one for longer than it asks.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// A listening socket on 127.0.0.1 at a port the system picks, written to `port`; throws
// when none can be had.
[[nodiscard]] SocketHandle ListenOnLoopback(int& port);

// The next waiting connection, or kNoSocket.
[[nodiscard]] SocketHandle AcceptConnection(SocketHandle listener);

// Waits up to `timeout` until the socket has something to read (or to accept), or has been
// closed or failed; false when the time ran out.
bool WaitReadable(SocketHandle socket, std::chrono::milliseconds timeout);
// Likewise until there is room to send.
bool WaitWritable(SocketHandle socket, std::chrono::milliseconds timeout);

// What a receive or send of some bytes gave when it moved none.
inline constexpr std::ptrdiff_t kClosed = 0;       // the peer closed (receive only)
inline constexpr std::ptrdiff_t kFailed = -1;      // reset, or any other error
inline constexpr std::ptrdiff_t kWouldBlock = -2;  // nothing now: wait, then try again

// The bytes received or sent (at least one), or one of the values above.
[[nodiscard]] std::ptrdiff_t ReceiveSome(SocketHandle socket, char* into, std::size_t size);
[[nodiscard]] std::ptrdiff_t SendSome(SocketHandle socket, const char* bytes, std::size_t size);

// Makes the coming close drop the connection with a reset instead of a clean close.
void ResetOnClose(SocketHandle socket);
void CloseSocket(SocketHandle socket);

}  // namespace kestrova::testing
