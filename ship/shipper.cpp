// The shipping loop: connect, look at the sources, ship what is new round by
// round, and wait; a database lost or refusing is waited for with a growing
// pause, and said once.
#include "ship/shipper.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "linedb/migrations.h"
#include "ship/database.h"
#include "ship/ship_rounds.h"
#include "ship/shipping.h"

namespace {
// The buffer starts zeroed and gethostname is given one byte less than its size, so a name cut to
// fit still ends in a zero byte.
std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !*name) return "localhost";
    return name;
}

// What the schema's version means for shipping; none when it is current.
LineError SchemaProblem(int version) {
    const std::string newest = std::to_string(NewestSchemaVersion());
    LineError e{.Kind = LineErrorKind::WrongSchema, .HintShown = HintForm::AfterColon};
    // Version 0 stands for no schema at all and is tested first, because the "older" branch below
    // would take it too and word it as an outdated schema.
    if (version == 0) {
        e.Message = "the database has no zepran schema yet";
        e.Hint = "run zepran-ship --init-db";
    } else if (version < NewestSchemaVersion()) {
        e.Message =
            "the database's schema is version " + std::to_string(version) + ", this zepran-ship needs " + newest;
        e.Hint = "run zepran-ship --init-db";
    } else if (version > NewestSchemaVersion()) {
        e.Message = "the database's schema is version " + std::to_string(version) +
                    ", newer than this zepran-ship's (" + newest + ")";
        e.Hint = "install a newer zepran-ship";
    } else {
        return {};
    }
    return e;
}

// Says the problems of the files found in this look, each once; `complete`
// when every file was looked at (otherwise none is forgotten).
void TellProblems(Shipping* s, bool complete) {
    // Stays set for the rest of the run, although the problems themselves are cleared below: a
    // --once run turns it into its exit status.
    if (!s->Problems.empty()) s->FileTrouble = true;
    TellOnce(&s->ProblemsSaid, s->Problems, s->Options.Once ? "" : "; looking again", complete);
    // The map holds one look's problems. Cleared here, a problem that has gone is missing from the
    // next look, which is how TellOnce comes to forget it.
    s->Problems.clear();
}

void SayOnce(const std::string& line) {
    if (!line.empty()) Say(line);
}

std::string ShippingTo(const Shipping& s) { return "shipping to " + ShownConnection(s.Options.Conninfo); }

// The failure is noted in the same watch that RunShipper then asks for the pause before the next
// try.
void TellFailure(Shipping* s, DatabaseState state, const LineError& problem) {
    SayOnce(NoteFailure(&s->Watch, state, problem.Text() + (s->Options.Once ? "" : "; trying again")));
}

// Connects and checks the schema; the exit status that ends the run (a
// connection string libpq cannot read), or a --once run, or 0.
int Connect(Shipping* s) {
    const std::string shown = ShownConnection(s->Options.Conninfo);
    if (LineError e = OpenDatabase(s->Options.Conninfo, &s->Db)) {
        // A connection string that cannot be read will not get better by waiting, so this bypasses
        // the watch, and RunShipper ends on this status even without --once.
        if (e.Kind == LineErrorKind::Usage) {
            Say(e.Text());
            return ShipExitUsage;
        }
        TellFailure(s, DatabaseState::Unreachable, InContext("the database " + shown + " cannot be reached", std::move(e)));
        return ShipExitDatabase;
    }
    int version = 0;
    LineError e = SchemaVersionOf(&s->Db, &version);
    // PrepareShipping runs on a current schema only. A failure of it or of the version query ends
    // up in e and is handled once, below.
    if (!e) {
        // A wrong schema is treated as a refusal, not as the end of a long run: the next try reads
        // the version again, so a schema migrated in the meantime is picked up.
        if (LineError problem = SchemaProblem(version)) {
            TellFailure(s, DatabaseState::Refusing, problem);
            CloseDatabase(&s->Db);
            return ShipExitSchema;
        }
        e = PrepareShipping(&s->Db);
    }
    if (e) {
        TellFailure(s, e.Kind == LineErrorKind::Unreachable ? DatabaseState::Unreachable : DatabaseState::Refusing,
                    InContext("the database " + shown, std::move(e)));
        CloseDatabase(&s->Db);
        return ShipExitDatabase;
    }
    SayOnce(NoteConnected(&s->Watch, ShippingTo(*s)));
    // What the database says is shipped counts, not what this run thought
    // before the connection went (a commit may have gone through unseen).
    for (auto& [id, file] : s->Files) file.Placed = false;
    return 0;
}

void Disconnect(Shipping* s, const LineError& e) {
    const bool lost = e.Kind == LineErrorKind::Unreachable;
    TellFailure(s, lost ? DatabaseState::Unreachable : DatabaseState::Refusing,
                InContext(lost ? "the connection to the database was lost" : "the database refused", e));
    // Closed even when the database merely refused the rows, so that the next try goes through
    // Connect, which checks the schema again and marks the files as not placed.
    CloseDatabase(&s->Db);
}

std::string Summary(const ShipCounts& c) {
    // With 5 added, 2 present and 1 aside this gives "7 record line(s) shipped (5 new, 2 already
    // there), 1 line(s) kept aside".
    return std::to_string(c.Added + c.Present) + " record line(s) shipped (" + std::to_string(c.Added) + " new, " +
           std::to_string(c.Present) + " already there), " + std::to_string(c.Aside) + " line(s) kept aside";
}
}  // namespace

int RunShipper(const ShipOptions& options) {
    const sigset_t set = StopSignals();
    // Done before the first connection: unblocked, a SIGTERM would end the process by its default
    // action, and sigtimedwait in Stopped needs the signals blocked.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    Shipping s(options);
    s.Db.Shipper = HostName();
    while (!Stopped()) {
        if (!s.Db.Conn) {
            const int status = Connect(&s);
            if (status == ShipExitUsage) return status;
            if (status != 0) {
                if (options.Once) return status;
                // The result can be ignored, since Stopped remembers a signal it took and the
                // loop's condition asks again.
                Stopped(NextRetryMs(&s.Watch));
                continue;
            }
        }
        FollowSources(&s);
        const LineError e = ShipFiles(&s);
        // After a failure some files may not have been looked at, so a problem missing from this
        // look does not prove that it is solved.
        TellProblems(&s, !e);
        if (e) {
            Disconnect(&s, e);
            if (options.Once) return ShipExitDatabase;
            Stopped(NextRetryMs(&s.Watch));
            continue;
        }
        SayOnce(NoteShipped(&s.Watch, ShippingTo(s)));
        if (options.Once) break;
        // Reached only after a round of shipping without failure, so a file no longer named stays
        // tracked while its lines cannot be stored.
        DropRetired(&s);
        Stopped(PollIntervalMs);
    }
    const std::string summary = "zepran-ship: " + Summary(s.Totals) + "\n";
    std::fwrite(summary.data(), 1, summary.size(), options.Once ? stdout : stderr);
    CloseDatabase(&s.Db);
    for (auto& [id, file] : s.Files) CloseTracked(&file);
    // The summary may still sit in stdio's buffer; flushing brings out a write error, such as a
    // full disk, in time for the exit status.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return ShipExitFiles;
    return options.Once && s.FileTrouble ? ShipExitFiles : ShipExitDone;
}

int RunInitDb(const ShipOptions& options) {
    Database db;
    const std::string shown = ShownConnection(options.Conninfo);
    if (LineError e = OpenDatabase(options.Conninfo, &db)) {
        if (e.Kind == LineErrorKind::Usage) {
            Say(e.Text());
            return ShipExitUsage;
        }
        Say(InContext("the database " + shown + " cannot be reached", std::move(e)).Text());
        return ShipExitDatabase;
    }
    int from = 0, to = 0;
    const LineError e = MigrateSchema(&db, &from, &to);
    // Closed before the result is looked at, so that success and failure share it.
    CloseDatabase(&db);
    if (e) {
        Say(InContext("the schema of " + shown + " cannot be made current", e).Text());
        return e.Kind == LineErrorKind::Unreachable ? ShipExitDatabase : ShipExitSchema;
    }
    // Equal versions mean that the migration had nothing to do; the message then leaves out the
    // earlier version.
    const std::string done = from == to ? "zepran-ship: the schema of " + shown + " is current (version " +
                                              std::to_string(to) + ")\n"
                                        : "zepran-ship: the schema of " + shown + " is now version " +
                                              std::to_string(to) + " (it was " + std::to_string(from) + ")\n";
    std::fwrite(done.data(), 1, done.size(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? ShipExitDone : ShipExitFiles;
}
