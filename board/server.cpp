// The board's server on libmicrohttpd's own polling thread, streams
// suspended while they wait for an update.
#include "board/server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "board/page.h"

struct BoardServer {
    MHD_Daemon* Daemon = nullptr;
    ServerLimits Limits;
    std::mutex Lock;  // guards what follows; taken before libmicrohttpd's own
    std::string Update;
    uint64_t Version = 0;  // of Update; 0: none yet
    uint64_t Beat = 0;
    int64_t BeatMs = 0;
    bool Stopping = false;
    int Streams = 0;
    std::vector<MHD_Connection*> Suspended;
    bool Fresh = false;
    std::string Health = "starting: nothing read yet\n";
};

namespace {
// The stream's first words: how soon a page's EventSource connects again.
constexpr char StreamStart[] = "retry: 3000\n\n";

struct Stream {
    BoardServer* Server;
    MHD_Connection* Conn;
    uint64_t SentVersion = 0, SentBeat = 0;
    std::string Pending = StreamStart;
    size_t Sent = 0;
};

// What a stream sends next; with nothing to send it is suspended until an
// update or a beat resumes it (the caller holds the server's lock).
ssize_t NextForStream(Stream* st) {
    BoardServer* s = st->Server;
    if (s->Stopping) return MHD_CONTENT_READER_END_OF_STREAM;
    if (s->Version > st->SentVersion) {
        st->Pending = "event: update\ndata: " + s->Update + "\n\n";
        st->SentVersion = s->Version;
    } else if (s->Beat > st->SentBeat) {
        st->Pending = "event: beat\ndata: " + std::to_string(s->BeatMs) + "\n\n";
        st->SentBeat = s->Beat;
    } else {
        MHD_suspend_connection(st->Conn);
        s->Suspended.push_back(st->Conn);
        return 0;
    }
    st->Sent = 0;
    return 1;
}

ssize_t ReadStream(void* cls, uint64_t, char* buf, size_t max) {
    Stream* st = static_cast<Stream*>(cls);
    if (st->Sent == st->Pending.size()) {
        std::lock_guard<std::mutex> hold(st->Server->Lock);
        const ssize_t next = NextForStream(st);
        if (next <= 0) return next;
    }
    const size_t n = std::min(max, st->Pending.size() - st->Sent);
    std::memcpy(buf, st->Pending.data() + st->Sent, n);
    st->Sent += n;
    return ssize_t(n);
}

void EndStream(void* cls) {
    Stream* st = static_cast<Stream*>(cls);
    {
        std::lock_guard<std::mutex> hold(st->Server->Lock);
        --st->Server->Streams;
    }
    delete st;
}

// Resumes every suspended stream (the caller holds the lock).
void ResumeAll(BoardServer* s) {
    for (MHD_Connection* c : s->Suspended) MHD_resume_connection(c);
    s->Suspended.clear();
}

MHD_Result Queue(MHD_Connection* conn, unsigned status, MHD_Response* r) {
    if (!r) return MHD_NO;
    MHD_add_response_header(r, "Cache-Control", "no-store");
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    const MHD_Result queued = MHD_queue_response(conn, status, r);
    MHD_destroy_response(r);
    return queued;
}

MHD_Result Text(MHD_Connection* conn, unsigned status, const std::string& text) {
    MHD_Response* r = MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
    if (r) MHD_add_response_header(r, "Content-Type", "text/plain; charset=utf-8");
    if (r && status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(r, "Allow", "GET, HEAD");
    return Queue(conn, status, r);
}

MHD_Result ServePage(MHD_Connection* conn) {
    MHD_Response* r = MHD_create_response_from_buffer(BoardPageSize, const_cast<char*>(BoardPage), MHD_RESPMEM_PERSISTENT);
    if (!r) return MHD_NO;
    MHD_add_response_header(r, "Content-Type", "text/html; charset=utf-8");
    // The page is whole in itself: nothing is fetched from anywhere but the stream.
    MHD_add_response_header(r, "Content-Security-Policy",
                            "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
                            "connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; "
                            "frame-ancestors 'none'");
    MHD_add_response_header(r, "X-Frame-Options", "DENY");
    return Queue(conn, MHD_HTTP_OK, r);
}

MHD_Result ServeStream(BoardServer* s, MHD_Connection* conn) {
    {
        std::lock_guard<std::mutex> hold(s->Lock);
        if (s->Streams >= s->Limits.MaxStreams) {
            const std::string why = "Too many open streams: this board serves at most " +
                                    std::to_string(s->Limits.MaxStreams) + " at once\n";
            MHD_Response* r = MHD_create_response_from_buffer(why.size(), const_cast<char*>(why.data()), MHD_RESPMEM_MUST_COPY);
            if (r) {
                MHD_add_response_header(r, "Content-Type", "text/plain; charset=utf-8");
                MHD_add_response_header(r, "Retry-After", "30");
            }
            return Queue(conn, MHD_HTTP_SERVICE_UNAVAILABLE, r);
        }
        ++s->Streams;
    }
    Stream* st = new Stream{s, conn};
    {
        std::lock_guard<std::mutex> hold(s->Lock);
        st->SentBeat = s->Beat;
    }
    MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, ReadStream, st, EndStream);
    if (!r) {
        EndStream(st);
        return MHD_NO;
    }
    MHD_add_response_header(r, "Content-Type", "text/event-stream");
    return Queue(conn, MHD_HTTP_OK, r);
}

MHD_Result Serve(void* cls, MHD_Connection* conn, const char* url, const char* method, const char*, const char*,
                 size_t*, void**) {
    BoardServer* s = static_cast<BoardServer*>(cls);
    const bool page = std::strcmp(url, "/") == 0, stream = std::strcmp(url, "/events") == 0,
               health = std::strcmp(url, "/health") == 0;
    if (!page && !stream && !health) return Text(conn, MHD_HTTP_NOT_FOUND, "Not found\n");
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
        return Text(conn, MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed\n");
    if (page) return ServePage(conn);
    if (stream) return ServeStream(s, conn);
    bool fresh;
    std::string text;
    {
        std::lock_guard<std::mutex> hold(s->Lock);
        fresh = s->Fresh;
        text = s->Health;
    }
    return Text(conn, fresh ? MHD_HTTP_OK : MHD_HTTP_SERVICE_UNAVAILABLE, text);
}
}  // namespace

LineError StartServer(const std::string& address, int port, const ServerLimits& limits, BoardServer** server) {
    *server = nullptr;
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    const sockaddr* addr = nullptr;
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_ALLOW_SUSPEND_RESUME;
    if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(uint16_t(port));
        addr = reinterpret_cast<const sockaddr*>(&v4);
    } else if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(uint16_t(port));
        addr = reinterpret_cast<const sockaddr*>(&v6);
        flags |= MHD_USE_IPv6;
    } else {
        return {.Kind = LineErrorKind::Usage, .What = "--listen", .Message = "not an IP address: " + address};
    }
    BoardServer* s = new BoardServer;
    s->Limits = limits;
    // Room past the streams for the page, the health check and a refusal.
    const unsigned connections = unsigned(limits.MaxStreams) + 64;
    s->Daemon = MHD_start_daemon(flags, uint16_t(port), nullptr, nullptr, Serve, s, MHD_OPTION_SOCK_ADDR, addr,
                                 MHD_OPTION_CONNECTION_LIMIT, connections, MHD_OPTION_CONNECTION_TIMEOUT,
                                 unsigned(limits.ConnectionTimeoutS), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                                 limits.ConnectionMemory, MHD_OPTION_END);
    if (!s->Daemon) {
        const int why = errno;
        delete s;
        return {.Kind = LineErrorKind::File,
                .What = address + ":" + std::to_string(port),
                .Message = std::string("cannot be listened on: ") + std::strerror(why)};
    }
    *server = s;
    return {};
}

int ServerPort(const BoardServer* server) {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(server->Daemon, MHD_DAEMON_INFO_BIND_PORT);
    return info ? int(info->port) : 0;
}

void PublishUpdate(BoardServer* s, const std::string& json) {
    std::lock_guard<std::mutex> hold(s->Lock);
    s->Update = json;
    ++s->Version;
    ResumeAll(s);
}

void PublishBeat(BoardServer* s, int64_t nowMs) {
    std::lock_guard<std::mutex> hold(s->Lock);
    s->BeatMs = nowMs;
    ++s->Beat;
    ResumeAll(s);
}

void SetHealth(BoardServer* s, bool fresh, const std::string& text) {
    std::lock_guard<std::mutex> hold(s->Lock);
    s->Fresh = fresh;
    s->Health = text + "\n";
}

int OpenStreams(BoardServer* s) {
    std::lock_guard<std::mutex> hold(s->Lock);
    return s->Streams;
}

void StopServer(BoardServer* s) {
    if (!s) return;
    MHD_quiesce_daemon(s->Daemon);
    {
        std::lock_guard<std::mutex> hold(s->Lock);
        s->Stopping = true;
        ResumeAll(s);
    }
    // A stream resumed ends at its next turn; none may stay suspended when
    // the daemon stops.
    for (int i = 0; i < 100; ++i) {
        {
            std::lock_guard<std::mutex> hold(s->Lock);
            if (s->Suspended.empty() && s->Streams == 0) break;
        }
        usleep(10000);
    }
    MHD_stop_daemon(s->Daemon);
    delete s;
}
