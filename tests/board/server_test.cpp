// The board's server over real sockets on 127.0.0.1: what each path
// answers, the limits on a request, the bound on open streams, and one
// update reaching every open stream.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "board/server.h"

namespace {
// A failed connect is recorded without ending the test, and the descriptor is returned all the
// same. The caller owns it and must close it.
int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

void Send(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        // send may take only part of the text, so the loop goes on from `sent`. Without
        // MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE and end
        // the whole test process.
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;  // the server may close on a request it refuses
        sent += size_t(n);
    }
}

// What comes until `want` is in it, the peer closes, or `waitMs` pass
// (a generous deadline, never a measure).
std::string ReadUntil(int fd, const std::string& want, int waitMs, bool* closed = nullptr) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    if (closed) *closed = false;
    // An empty `want` would be found at position 0 of any string, so it is tested apart: it means
    // read until the peer closes or the time is up.
    while ((want.empty() || got.find(want) == std::string::npos) && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Waiting in slices of 50 ms brings the loop back to its deadline even when nothing
        // arrives.
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[8192];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        // Zero is the peer's orderly close and a negative result an error such as a reset; both
        // count as closed. After a match or a timeout `closed` stays false.
        if (n <= 0) {
            if (closed) *closed = true;
            break;
        }
        // Bytes that arrive behind `want` in the same read go to this caller; a later call on the
        // same descriptor starts empty and won't see them.
        got.append(buf, size_t(n));
    }
    return got;
}

// Returns when the server closes or after five seconds, so a request that leaves its connection
// open costs the full wait.
std::string Request(int port, const std::string& request) {
    const int fd = Connect(port);
    Send(fd, request);
    const std::string got = ReadUntil(fd, "", 5000);
    close(fd);
    return got;
}

// With no line end in the response, find gives npos and the whole text is returned; an empty
// response gives an empty status.
std::string StatusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }

// Owns one running server for the length of a test. It must not be copied, since each copy would
// stop the same server again.
struct Served {
    BoardServer* Server = nullptr;
    int Port = 0;
    explicit Served(ServerLimits limits = {}) {
        // Port 0 lets the system pick a free port, so the number has to be asked for afterwards.
        const LineError e = StartServer("127.0.0.1", 0, limits, &Server);
        EXPECT_FALSE(e) << e.Text();
        Port = ServerPort(Server);
    }
    ~Served() { StopServer(Server); }
};

// Returns once the request is sent, before any answer is read. A caller that needs the stream to
// be open must first read something from it.
int OpenStream(int port) {
    const int fd = Connect(port);
    Send(fd, "GET /events HTTP/1.1\r\nHost: board\r\nAccept: text/event-stream\r\n\r\n");
    return fd;
}

TEST(BoardServer, ThePageTheStreamTheHealthCheckAndNothingElse) {
    Served s;
    struct Case {
        const char* Request;
        const char* Status;
        // Searched for in the whole response, headers included; an empty string always matches, so
        // those rows check the status alone.
        const char* Holds;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK", "new EventSource(\"/events\")"},
        {"GET /health HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n", "HTTP/1.1 503 Service Unavailable",
         "starting: nothing read yet"},
        {"GET /index.html HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {"GET /events/more HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found"},
        {"GET /../../etc/passwd HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
        {"GET //health HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
        {"POST / HTTP/1.1\r\nHost: b\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc",
         "HTTP/1.1 405 Method Not Allowed", "Allow: GET, HEAD"},
        {"DELETE /events HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", ""},
        {"HEAD / HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK", "text/html"},
    };
    for (const Case& c : cases) {
        const std::string got = Request(s.Port, c.Request);
        EXPECT_EQ(StatusLine(got), c.Status) << c.Request;
        EXPECT_NE(got.find(c.Holds), std::string::npos) << c.Request << got.substr(0, 400);
    }
    // Nothing for the page from anywhere else.
    const std::string page = Request(s.Port, cases[0].Request);
    EXPECT_NE(page.find("Content-Security-Policy: default-src 'none';"), std::string::npos);
    // The health row above expects 503, so this has to come after the loop; the same request then
    // answers 200.
    SetHealth(s.Server, true, "ok: figures read at 10:00:00");
    EXPECT_EQ(StatusLine(Request(s.Port, cases[1].Request)), "HTTP/1.1 200 OK");
}

TEST(BoardServer, ARequestPastTheLimitsIsRefusedAndTheServerGoesOn) {
    ServerLimits limits;
    limits.ConnectionTimeoutS = 1;
    Served s(limits);
    // Headers past the connection's memory.
    const std::string huge = "GET / HTTP/1.1\r\nHost: b\r\nX-Big: " + std::string(100000, 'a') + "\r\n\r\n";
    const std::string got = Request(s.Port, huge);
    EXPECT_EQ(StatusLine(got), "HTTP/1.1 431 Request Header Fields Too Large");
    // A client that never ends its request is let go.
    const int slow = Connect(s.Port);
    Send(slow, "GET / HTTP/1.1\r\nHost: b\r\nX-Slow: ");
    bool closed = false;
    // The byte 0x01 is not expected in an answer, so the read ends at the close or at the
    // deadline, and `closed` tells which. Twenty seconds leaves ample room over the one-second
    // timeout.
    ReadUntil(slow, "\x01", 20000, &closed);
    EXPECT_TRUE(closed) << "a slow client holds its connection";
    close(slow);
    EXPECT_EQ(StatusLine(Request(s.Port, "GET / HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n")), "HTTP/1.1 200 OK");
}

TEST(BoardServer, OneUpdateReachesEveryOpenStreamAndPastTheBoundAStreamIsRefused) {
    ServerLimits limits;
    limits.MaxStreams = 5;
    Served s(limits);
    // Published before any stream opens, so that each new one has an update to receive.
    PublishUpdate(s.Server, "{\"n\":1}");
    std::vector<int> streams;
    for (int i = 0; i < limits.MaxStreams; ++i) {
        streams.push_back(OpenStream(s.Port));
        // Each new page has the last update at once.
        EXPECT_NE(ReadUntil(streams.back(), "data: {\"n\":1}\n\n", 5000).find("event: update\ndata: {\"n\":1}\n\n"),
                  std::string::npos);
    }
    // The count is dependable here because the loop has read an update from each stream, which
    // shows that the server has taken it up.
    EXPECT_EQ(OpenStreams(s.Server), limits.MaxStreams);
    const std::string refused = Request(s.Port, "GET /events HTTP/1.1\r\nHost: b\r\n\r\n");
    EXPECT_EQ(StatusLine(refused), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(refused.find("Too many open streams: this board serves at most 5 at once"), std::string::npos);

    PublishUpdate(s.Server, "{\"n\":2}");
    for (int fd : streams)
        EXPECT_NE(ReadUntil(fd, "data: {\"n\":2}\n\n", 5000).find("event: update\ndata: {\"n\":2}\n\n"), std::string::npos);
    PublishBeat(s.Server, 1234);
    for (int fd : streams) EXPECT_NE(ReadUntil(fd, "data: 1234\n\n", 5000).find("event: beat\n"), std::string::npos);

    // A page that goes away frees its place (found at the next beat).
    close(streams.back());
    streams.pop_back();
    // Up to 100 beats 50 ms apart, about five seconds, and it stops as soon as the count drops.
    for (int i = 0; i < 100 && OpenStreams(s.Server) == limits.MaxStreams; ++i) {
        PublishBeat(s.Server, 1235 + i);
        usleep(50000);
    }
    // Exactly one place is freed, 4 of 5, so the beats have not cost the other streams theirs.
    EXPECT_EQ(OpenStreams(s.Server), limits.MaxStreams - 1);
    streams.push_back(OpenStream(s.Port));
    // The newcomer gets the second update, the latest one, though beats were sent after it.
    EXPECT_NE(ReadUntil(streams.back(), "data: {\"n\":2}\n\n", 5000).find("data: {\"n\":2}"), std::string::npos);
    for (int fd : streams) close(fd);
}

// Started without Served because the start is expected to fail: the pointer stays null and there
// is no server to stop.
TEST(BoardServer, AnAddressThatIsNoIpIsAWrongArgument) {
    BoardServer* server = nullptr;
    const LineError e = StartServer("board.example", 0, {}, &server);
    EXPECT_EQ(e.Kind, LineErrorKind::Usage);
    EXPECT_EQ(e.Text(), "--listen: not an IP address: board.example");
    EXPECT_EQ(server, nullptr);
}
}  // namespace
