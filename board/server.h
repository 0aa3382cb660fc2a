// The board's HTTP server, on libmicrohttpd: the page, its stream of
// updates (Server-Sent Events) and a health check, every other path 404.
// One thread serves every connection; a stream with nothing to send is
// suspended, so open streams cost a socket and a little memory each, never
// a thread. Past the bound on open streams a new one is refused (503).
#pragma once
#include <cstdint>
#include <string>

#include "linebase/line_error.h"

struct ServerLimits {
    int MaxStreams = 200;             // open streams at once
    int ConnectionTimeoutS = 15;      // a client that sends or takes nothing for this long is closed
    size_t ConnectionMemory = 16384;  // a request's line and headers must fit in this
};

struct BoardServer;

// Listens on `address` (IPv4 or IPv6, as text) and `port` (0: one the system
// picks); the server in `server`, or an error (Usage: the address cannot be
// read; File: it cannot be listened on).
LineError StartServer(const std::string& address, int port, const ServerLimits& limits, BoardServer** server);
// The port listened on.
int ServerPort(const BoardServer* server);
// The update every open page gets next, and every page that opens.
void PublishUpdate(BoardServer* server, const std::string& json);
// A beat on every open stream (so a page knows the board is there), which
// also closes streams whose page went away.
void PublishBeat(BoardServer* server, int64_t nowMs);
// What the health check says: true while the figures are fresh.
void SetHealth(BoardServer* server, bool fresh, const std::string& text);
int OpenStreams(BoardServer* server);
// Ends every stream and stops.
void StopServer(BoardServer* server);
