// One simulator process serves 10,000 modules: every one of them answers a read of its model code
// (holding register 5). A count, not a timing: the clients go a batch at a time, as many as this
// process's descriptors allow beside the simulator's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Starts one simulator process, learns its modules' ports from the lines it prints, and reads the
// model code from each port over non-blocking sockets. The test takes the ports in batches;
// read_each runs a batch through a single poll loop and returns how many valid answers came. The
// descriptor limit has to be raised before the spawn, because the child inherits it. At the end
// the simulator must exit with status 0 on SIGTERM.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kModules = 10000;
constexpr size_t kBatch = 500;
constexpr uint16_t kModelCode = 0x7362;  // register 5 of every 7362
constexpr auto kBatchTimeout = std::chrono::seconds(10);
constexpr int kLowestFirstPort = 10000, kHighestFirstPort = 22000;  // the last module stays below 32768
constexpr int kAttempts = 4;  // another program may hold a port of the span: another span then

void raise_descriptor_limit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

struct Program {
    pid_t pid = -1;
    FILE* out = nullptr;
};

// Consecutive ports below the ephemeral range: ten thousand free ports picked one at a time by the
// kernel take it longer than the test may.
Program start_simulator(uint16_t first_port) {
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of the simulator; the copy that adddup2 makes on its
    // standard output does not carry the flag and stays open.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    std::string count = std::to_string(kModules);
    std::string port = std::to_string(first_port);
    const char* argv[] = {TARVIX_SIM_PROGRAM, "--model",     "7362",   "--port", port.c_str(),
                          "--count",          count.c_str(), "--fixed", nullptr};
    Program p;
    // The pid is unspecified after a failed spawn, so it is set back to -1 for the caller's check.
    if (posix_spawn(&p.pid, TARVIX_SIM_PROGRAM, &actions, nullptr, const_cast<char**>(argv), environ) != 0) p.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write end, fgets would never see end of file after a simulator
    // that exits early, and the retry loop would hang.
    close(pipe_fds[1]);
    p.out = fdopen(pipe_fds[0], "r");
    return p;
}

// One client: connect, send the read, take the 11-byte answer.
struct Client {
    // -1 means finished or failed; such a client is left out of the poll list and of the final
    // close.
    int fd = -1;
    uint16_t transaction = 0;
    // TCP may deliver the answer in pieces, so the bytes are gathered here until 11 are in.
    std::vector<uint8_t> got;
    bool sent = false;
};

int connect_to(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A non-blocking connect normally reports EINPROGRESS; its outcome shows later, when the
    // socket polls as ready and the send succeeds or fails.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// How many of `ports` answered their read with the model code.
int read_each(const std::vector<uint16_t>& ports, size_t first, size_t count) {
    std::vector<Client> clients(count);
    for (size_t i = 0; i < count; ++i) {
        clients[i].fd = connect_to(ports[first + i]);
        // Distinct for each module (0 to 9999), so an answer can be matched to its own request.
        clients[i].transaction = static_cast<uint16_t>(first + i);
    }
    int answered = 0;
    auto give_up = Clock::now() + kBatchTimeout;
    for (size_t open = count; open > 0 && Clock::now() < give_up;) {
        std::vector<pollfd> p;
        std::vector<Client*> whose;
        for (Client& c : clients)
            if (c.fd >= 0) {
                p.push_back({c.fd, static_cast<short>(c.sent ? POLLIN : POLLOUT), 0});
                whose.push_back(&c);
            }
        open = p.size();
        // The 100 ms limit brings the loop back to its deadline check even when no socket stirs.
        // With no client left, continue ends the loop through open == 0.
        if (open == 0 || poll(p.data(), p.size(), 100) <= 0) continue;
        for (size_t i = 0; i < p.size(); ++i) {
            Client& c = *whose[i];
            if (p[i].revents == 0) continue;
            if (!c.sent) {
                // Modbus TCP: transaction, protocol 0, length 6, unit 1, function 3, address 4,
                // one register. Addresses on the wire count from 0, so register 5 is sent as 4.
                const uint8_t request[] = {static_cast<uint8_t>(c.transaction >> 8),
                                           static_cast<uint8_t>(c.transaction & 0xFF), 0, 0, 0, 6, 1, 3, 0, 4, 0, 1};
                // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
                // SIGPIPE that would end the test program.
                c.sent = send(c.fd, request, sizeof request, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request);
                if (!c.sent) close(c.fd), c.fd = -1;
                continue;
            }
            uint8_t buffer[64];
            ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) c.got.insert(c.got.end(), buffer, buffer + n);
            // A full answer is 7 header bytes, the function, the byte count 2 and one word. An
            // exception answer has only 9 bytes, so it ends with the connection or the batch
            // deadline and is not counted.
            if (n <= 0 || c.got.size() >= 11) {
                if (c.got.size() == 11 && c.got[0] == (c.transaction >> 8) && c.got[1] == (c.transaction & 0xFF) &&
                    c.got[7] == 3 && c.got[8] == 2 && (c.got[9] << 8 | c.got[10]) == kModelCode)
                    ++answered;
                close(c.fd);
                c.fd = -1;
            }
        }
    }
    for (Client& c : clients)
        if (c.fd >= 0) close(c.fd);
    return answered;
}

TEST(SimulatorManyModules, OneProcessServesTenThousandModulesEachAnsweringARead) {
    raise_descriptor_limit();
    // Seeding with the process id makes separate runs likely to try different spans.
    std::srand(static_cast<unsigned>(getpid()));
    Program sim;
    std::vector<uint16_t> ports;
    for (int attempt = 0; attempt < kAttempts && ports.size() < static_cast<size_t>(kModules); ++attempt) {
        // A second pass means the last simulator's output ended before it had listed every port;
        // it is reaped here before another starts.
        if (sim.out != nullptr) {
            waitpid(sim.pid, nullptr, 0);
            std::fclose(sim.out);
        }
        // The remainder keeps the first port at 21999 or below, so the last one is at most 21999 +
        // 9999 = 31998.
        sim = start_simulator(static_cast<uint16_t>(kLowestFirstPort + std::rand() % (kHighestFirstPort - kLowestFirstPort)));
        ASSERT_GT(sim.pid, 0);
        ASSERT_NE(sim.out, nullptr);
        ports.clear();
        char line[256];
        while (ports.size() < static_cast<size_t>(kModules) && std::fgets(line, sizeof line, sim.out) != nullptr) {
            // The port is the number after the last colon; a line without a colon is skipped.
            const char* colon = std::strrchr(line, ':');
            if (colon != nullptr) ports.push_back(static_cast<uint16_t>(std::atoi(colon + 1)));
        }
    }
    ASSERT_EQ(ports.size(), static_cast<size_t>(kModules)) << "the simulator did not list every module";
    int answered = 0;
    for (size_t first = 0; first < ports.size(); first += kBatch)
        answered += read_each(ports, first, std::min(kBatch, ports.size() - first));
    EXPECT_EQ(answered, kModules);
    kill(sim.pid, SIGTERM);
    int status = 0;
    waitpid(sim.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Closed only after the exit, so that the simulator still has a reader for anything it prints
    // while stopping.
    std::fclose(sim.out);
}

}  // namespace
