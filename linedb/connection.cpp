// Connecting to the line's database.
#include "linedb/connection.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string ShownConnection(const std::string& conninfo) {
    char* problem = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &problem);
    if (!options) {
        // libpq's message quotes the text, which may hold a password.
        PQfreemem(problem);
        return "(a connection string that cannot be read)";
    }
    std::string shown;
    for (const PQconninfoOption* o = options; o->keyword; ++o) {
        if (!o->val || !*o->val) continue;
        // libpq marks the settings it never shows with '*'.
        const bool secret = std::strcmp(o->keyword, "password") == 0 || (o->dispchar && o->dispchar[0] == '*');
        std::string value = secret ? "********" : o->val;
        if (value.find_first_of(" '\\") != std::string::npos || value.empty()) {
            std::string quoted = "'";
            for (char c : value) quoted += (c == '\'' || c == '\\') ? std::string("\\") + c : std::string(1, c);
            value = quoted + "'";
        }
        shown += (shown.empty() ? "" : " ") + std::string(o->keyword) + "=" + value;
    }
    PQconninfoFree(options);
    return shown.empty() ? "(libpq's defaults and PG* environment)" : shown;
}

std::string OneLine(const char* text) {
    std::string s;
    for (const char* c = text ? text : ""; *c; ++c) {
        if (*c != '\n') {
            s += *c;
        } else if (c[1] && c[1] != '\n') {
            s += ' ';
            if (c[1] == '\t') ++c;  // libpq indents a hint under its message
        }
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool IsReadableConnection(const std::string& conninfo) {
    char* problem = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), &problem);
    PQfreemem(problem);
    const bool readable = parsed != nullptr;
    PQconninfoFree(parsed);
    return readable;
}

namespace {
// libpq's notices and the server's warnings (a shutdown under way, say)
// reach stderr as the program's own lines.
void SayNotice(void* program, const char* message) {
    const std::string line = std::string(static_cast<const char*>(program)) + ": " + OneLine(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}
}  // namespace

LineError OpenConnection(const std::string& conninfo, const char* program, PGconn** conn) {
    *conn = nullptr;
    if (!IsReadableConnection(conninfo))
        return {.Kind = LineErrorKind::Usage, .Message = "libpq cannot read the connection string"};
    // The connection string comes in as an expanded dbname: its settings win
    // over the defaults before it, and the encoding after it wins over it.
    const char* keys[] = {"connect_timeout", "fallback_application_name", "dbname", "client_encoding", nullptr};
    const char* values[] = {"10", program, conninfo.c_str(), "UTF8", nullptr};
    PGconn* opened = PQconnectdbParams(keys, values, 1);
    if (!opened) return {.Kind = LineErrorKind::Unreachable, .Message = "out of memory"};
    if (PQstatus(opened) != CONNECTION_OK) {
        LineError e{.Kind = LineErrorKind::Unreachable, .Message = OneLine(PQerrorMessage(opened))};
        PQfinish(opened);
        return e;
    }
    PQsetNoticeProcessor(opened, SayNotice, const_cast<char*>(program));
    *conn = opened;
    return {};
}

LineError ReadSchemaVersion(PGconn* conn, int* version) {
    PgResult r(PQexec(conn, "SELECT coalesce(max(version), 0) FROM zepran.schema_version"));
    if (PQresultStatus(r.get()) == PGRES_TUPLES_OK) {
        *version = std::atoi(PQgetvalue(r.get(), 0, 0));
        return {};
    }
    const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
    if (state && (std::strcmp(state, "42P01") == 0 || std::strcmp(state, "3F000") == 0)) {
        *version = 0;  // no schema, or no table of versions: nothing applied yet
        return {};
    }
    return StatementFailure(conn, r.get());
}

LineError StatementFailure(PGconn* conn, const PGresult* r) {
    std::string message = OneLine(r ? PQresultErrorMessage(r) : PQerrorMessage(conn));
    if (message.empty()) message = OneLine(PQerrorMessage(conn));
    // The server gives every error of its own a SQLSTATE; one without is
    // libpq's, about the connection (closed by an immediate shutdown, when
    // libpq may not have marked it bad yet). Class 08 is the connection's,
    // 57P the server going down.
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const bool gone = PQstatus(conn) != CONNECTION_OK || !state || std::strncmp(state, "08", 2) == 0 ||
                      std::strncmp(state, "57P", 3) == 0;
    return {.Kind = gone ? LineErrorKind::Unreachable : LineErrorKind::Refused, .Message = message};
}
