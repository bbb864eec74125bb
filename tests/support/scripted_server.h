#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/socket.h"

namespace kestrova::testing {

// What the server does with one request.
struct Reply {
    std::string bytes;  // sent exactly as given
    std::chrono::milliseconds delay_before{0};
    bool close_after = false;
    // Keep the connection open without sending anything more (a stalled server), until
    // the client gives up or the server stops.
    bool stall_after = false;
    // Drop the connection with a reset instead of a clean close.
    bool reset_after = false;
    // When set, the bytes go out one at a time with this pause between them.
    std::chrono::milliseconds byte_interval{0};
};

// One request as it arrived on the wire.
struct RawRequest {
    std::string head;  // request line and headers, up to and including the blank line
    int connection = 0;
    [[nodiscard]] std::string Target() const;  // the raw request-target of the request line
    [[nodiscard]] std::vector<std::string> HeaderLines() const;
};

// An HTTP server on 127.0.0.1 that answers each request with scripted bytes and records
// what it received, for tests that need exact bytes on the wire.
class ScriptedServer {
  public:
    using Handler = std::function<Reply(const RawRequest&)>;

    explicit ScriptedServer(Handler handler);
    // Answers by request-target; anything else gets a 404.
    explicit ScriptedServer(std::map<std::string, Reply> routes);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string Url(std::string_view target) const;
    [[nodiscard]] std::vector<RawRequest> requests() const;
    [[nodiscard]] int connections() const { return connections_.load(); }

  private:
    void AcceptLoop();
    void Serve(SocketHandle socket, int connection);
    // Reads until a whole request head is in `buffer`; false when the connection or the
    // server ends first.
    bool ReceiveHead(SocketHandle socket, std::string& buffer) const;
    // Sends the reply's bytes as it says; false when the connection or the server ends first.
    bool SendReply(SocketHandle socket, const Reply& reply) const;
    // Waits until the client hangs up or the server stops.
    void Stall(SocketHandle socket) const;
    bool WaitOrStop(std::chrono::milliseconds delay) const;

    Handler handler_;
    SocketHandle listener_ = kNoSocket;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<RawRequest> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A complete answer with a Content-Length.
std::string HttpOk(std::string_view body, std::string_view extra_headers = "");
std::string HttpStatus(int status, std::string_view reason, std::string_view body = "",
                       std::string_view extra_headers = "");

}  // namespace kestrova::testing
