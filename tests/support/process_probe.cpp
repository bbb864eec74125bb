// What the process runner's tests start. It does what its arguments say, in order, then ends
// with status 0:
//   out TEXT     TEXT and a newline on stdout
//   err TEXT     TEXT and a newline on stderr
//   args ARG...  each further argument on stdout between brackets, one a line
//   env NAME     the variable's value on stdout, or "unset"
//   stdin        how many bytes stdin gives, on stdout
//   bulk N       N bytes on stderr, then N on stdout
//   tick         a line "." on stdout every 20 ms until stdout is closed (5 minutes at most)
//   shell-tick   `tick` in a copy of itself that the shell starts; waits for it
//   exit N       ends at once with status N
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cli/console.h"

namespace {

// False once the stream's reader has gone.
bool Put(std::FILE* stream, const std::string& bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() &&
           std::fflush(stream) == 0;
}

std::size_t BytesOfStdin() {
    std::size_t count = 0;
    char chunk[4096];
    while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, stdin)) count += got;
    return count;
}

void Tick() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < until && Put(stdout, ".\n")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

int main(int argc, char** argv) {
    kestrova::console::Prepare();
    const std::vector<std::string> arguments = kestrova::console::Utf8Arguments(argc, argv);
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& command = arguments[i];
        const std::string operand = i + 1 < arguments.size() ? arguments[i + 1] : "";
        if (command == "out" || command == "err") {
            Put(command == "out" ? stdout : stderr, operand + "\n");
            ++i;
        } else if (command == "args") {
            for (++i; i < arguments.size(); ++i) Put(stdout, "[" + arguments[i] + "]\n");
        } else if (command == "env") {
            const char* value = std::getenv(operand.c_str());
            Put(stdout, (value != nullptr ? std::string(value) : "unset") + "\n");
            ++i;
        } else if (command == "stdin") {
            Put(stdout, std::to_string(BytesOfStdin()) + "\n");
        } else if (command == "bulk") {
            const std::size_t size = std::stoul(operand);
            Put(stderr, std::string(size, 'e'));
            Put(stdout, std::string(size, 'o'));
            ++i;
        } else if (command == "tick") {
            Tick();
        } else if (command == "shell-tick") {
            // Quoted whole, the one way both sh and cmd /c read a program's path the same.
            const std::string line = "\"" + arguments[0] + "\" tick";
            std::fflush(nullptr);
            return std::system(line.c_str()) == 0 ? 0 : 1;
        } else if (command == "exit") {
            return std::stoi(operand);
        } else {
            Put(stderr, "unknown command: " + command + "\n");
            return 100;
        }
    }
    return 0;
}
