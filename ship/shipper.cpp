// The shipping loop: look at the sources, read what is new, ship it batch by
// batch, and wait; the database lost is waited for with a growing pause.
#include "ship/shipper.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "linedb/migrations.h"
#include "record/printable.h"
#include "ship/database.h"
#include "ship/record_files.h"

namespace {
// At most this many lines kept aside are named one by one per batch.
constexpr int AsideNamedPerBatch = 10;

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// The stop signals stay blocked and are taken only here, between
// transactions, so that a stop never cuts one short.
bool Stopped(int waitMs = 0) {
    static bool stopped = false;
    if (stopped) return true;
    const sigset_t set = StopSignals();
    const timespec wait = {waitMs / 1000, long(waitMs % 1000) * 1000000L};
    int got;
    while ((got = sigtimedwait(&set, nullptr, &wait)) < 0 && errno == EINTR) {}
    if (got > 0) stopped = true;
    return stopped;
}

int64_t NowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void Say(const std::string& text) {
    const std::string line = "zepran-ship: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !*name) return "localhost";
    return name;
}

// What the schema's version means for shipping; none when it is current.
LineError SchemaProblem(int version) {
    const std::string newest = std::to_string(NewestSchemaVersion());
    LineError e{.Kind = LineErrorKind::WrongSchema, .HintShown = HintForm::AfterColon};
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

struct Shipping {
    explicit Shipping(const ShipOptions& options) : Options(options) {}
    const ShipOptions& Options;
    Database Db;
    bool SaidShipping = false;
    int RetryMs = FirstRetryMs;
    std::string DbProblem;  // the last one said, so that each is said once
    std::map<FileIdentity, TrackedFile> Files;
    std::map<std::string, std::string> ProblemsSaid;  // path → the text said
    ShipCounts Totals;
    bool FileTrouble = false;
};

// Says a problem of a path once, until it changes or goes away.
void TellProblems(Shipping* s, const std::map<std::string, LineError>& problems) {
    for (const auto& [path, problem] : problems) {
        const std::string text = problem.Text();
        auto said = s->ProblemsSaid.find(path);
        if (said != s->ProblemsSaid.end() && said->second == text) continue;
        Say(text + (s->Options.Once ? "" : "; looking again"));
        s->ProblemsSaid[path] = text;
        s->FileTrouble = true;
    }
    for (auto it = s->ProblemsSaid.begin(); it != s->ProblemsSaid.end();) {
        if (problems.count(it->first)) {
            ++it;
        } else {
            it = s->ProblemsSaid.erase(it);
        }
    }
}

void TellDbProblem(Shipping* s, const LineError& problem) {
    const std::string text = problem.Text();
    if (text != s->DbProblem) Say(text + (s->Options.Once ? "" : "; trying again"));
    s->DbProblem = text;
}

// Connects and checks the schema; the exit status that ends a --once run,
// or 0.
int Connect(Shipping* s) {
    const std::string shown = ShownConnection(s->Options.Conninfo);
    if (LineError e = OpenDatabase(s->Options.Conninfo, &s->Db)) {
        TellDbProblem(s, InContext("the database " + shown + " cannot be reached", std::move(e)));
        return ShipExitDatabase;
    }
    int version = 0;
    LineError e = SchemaVersionOf(&s->Db, &version);
    if (!e) {
        if (LineError problem = SchemaProblem(version)) {
            TellDbProblem(s, problem);
            CloseDatabase(&s->Db);
            return ShipExitSchema;
        }
        e = PrepareShipping(&s->Db);
    }
    if (e) {
        TellDbProblem(s, InContext("the database " + shown, std::move(e)));
        CloseDatabase(&s->Db);
        return ShipExitDatabase;
    }
    if (!s->DbProblem.empty() || !s->SaidShipping) Say("shipping to " + shown);
    s->DbProblem.clear();
    s->SaidShipping = true;
    s->RetryMs = FirstRetryMs;
    // What the database says is shipped counts, not what this run thought
    // before the connection went (a commit may have gone through unseen).
    for (auto& [id, file] : s->Files) file.Placed = false;
    return 0;
}

void Disconnect(Shipping* s, const LineError& e) {
    TellDbProblem(s, InContext(e.Kind == LineErrorKind::Unreachable ? "the connection to the database was lost"
                                                                    : "the database refused",
                               e));
    CloseDatabase(&s->Db);
}

// Brings the set of files in line with what the sources name now.
void FollowSources(Shipping* s) {
    std::map<std::string, LineError> problems;
    const std::map<FileIdentity, std::string> named = NamedFiles(s->Options.Sources, &problems);
    for (auto& [id, file] : s->Files) file.Named = named.count(id) > 0;
    for (const auto& [id, path] : named) {
        auto known = s->Files.find(id);
        if (known != s->Files.end()) {
            if (known->second.Path != path)
                Say(Printable(known->second.Path) + " is now " + Printable(path) + "; reading on there");
            known->second.Path = path;
            continue;
        }
        TrackedFile file;
        if (LineError e = OpenTracked(path, id, &file)) {
            problems[path] = InContext("cannot be opened", std::move(e));
            continue;
        }
        file.LastGrowthMs = NowMs();
        s->Files.emplace(id, std::move(file));
    }
    TellProblems(s, problems);
}

// The position to go on from, as the database has it.
LineError PlaceFile(Shipping* s, TrackedFile* file) {
    bool found = false;
    ShippedPosition shipped;
    if (LineError e = LoadPosition(&s->Db, file->Id, &found, &shipped)) return e;
    file->Shipped = ShippedPosition{};
    AnchorAt(file->Fd, 0, &file->Shipped.Anchor);
    if (found && StillHoldsShipped(*file, shipped)) {
        file->Shipped = shipped;
    } else if (found) {
        Say(Printable(file->Path) + " no longer holds what was shipped from it; reading it again from its start");
    }
    file->SizeSeen = -1;
    file->Placed = true;
    return {};
}

void TellAside(const TrackedFile& file, const ShipCounts& counts) {
    int named = 0;
    for (const auto& [number, why] : counts.AsideLines) {
        if (++named > AsideNamedPerBatch) break;
        Say(Printable(file.Path) + ":" + std::to_string(number) + ": kept aside: " + Printable(why));
    }
    if (named > AsideNamedPerBatch)
        Say(Printable(file.Path) + ": and " + std::to_string(counts.AsideLines.size() - AsideNamedPerBatch) +
            " more line(s) kept aside (zepran.malformed_line)");
}

// A file's batch read and made ready for the database.
struct Ready {
    TrackedFile* File;
    std::unique_ptr<PreparedBatch> Batch;
    LineError Problem;  // when it could not be read
};

Ready ReadReady(TrackedFile* file, ShippedPosition from) {
    Ready r{file, std::make_unique<PreparedBatch>(), {}};
    r.Problem = ReadBatch(file->Fd, from, &r.Batch->Lines);
    if (r.Problem) r.Batch.reset();
    else PrepareBatch(r.Batch.get());
    return r;
}

bool IsFull(const PreparedBatch& b) {
    return b.Lines.Lines.size() == MaxBatchLines || b.Lines.Bytes.size() == MaxBatchBytes;
}

// What a file has that is new, after a look at it (placed first, read again
// from its start when it was cut back or rewritten); false when the
// database went away.
bool LookAt(Shipping* s, TrackedFile* file, bool* grown) {
    *grown = false;
    if (!file->Placed) {
        if (LineError e = PlaceFile(s, file)) {
            Disconnect(s, e);
            return false;
        }
    }
    const FileChange change = LookAtFile(file, NowMs());
    if (change == FileChange::Rewritten) {
        Say(Printable(file->Path) + " was cut back or rewritten; reading it again from its start");
        file->Shipped = ShippedPosition{};
        AnchorAt(file->Fd, 0, &file->Shipped.Anchor);
        file->SizeSeen = -1;
        LookAtFile(file, NowMs());
        *grown = true;
    } else {
        *grown = change == FileChange::Grown;
    }
    return true;
}

// Ships what is new in every file, round after round until each is read to
// its last whole line: each round one transaction for all the files that
// grew. While a round ships, the next batch of each file whose batch was
// full is read and made ready. False when the database went away.
bool ShipFiles(Shipping* s) {
    std::future<std::vector<Ready>> ahead;
    for (;;) {
        std::vector<Ready> round;
        std::set<TrackedFile*> taken;
        if (ahead.valid()) {
            round = ahead.get();
            for (const Ready& r : round) taken.insert(r.File);
        }
        for (auto& [id, file] : s->Files) {
            if (taken.count(&file)) continue;
            bool grown = false;
            if (!LookAt(s, &file, &grown)) return false;
            if (grown) round.push_back(ReadReady(&file, file.Shipped));
        }
        std::vector<ShipPart> parts;
        std::vector<std::pair<TrackedFile*, ShippedPosition>> more;
        for (Ready& r : round) {
            if (!r.Batch) {
                LineError problem = InContext("cannot be read", r.Problem);
                problem.What = Printable(r.File->Path);
                TellProblems(s, {{r.File->Path, problem}});
                continue;
            }
            if (r.Batch->Lines.Lines.empty()) continue;
            parts.push_back({r.File, r.Batch.get(), {}});
            if (IsFull(*r.Batch)) more.emplace_back(r.File, r.Batch->Lines.After);
        }
        if (parts.empty()) return true;
        if (!more.empty())
            ahead = std::async(std::launch::async, [more] {
                std::vector<Ready> next;
                for (const auto& [file, from] : more) next.push_back(ReadReady(file, from));
                return next;
            });
        if (LineError e = ShipParts(&s->Db, &parts)) {
            Disconnect(s, e);
            return false;  // a round read meanwhile is waited for and dropped with `ahead`
        }
        for (ShipPart& part : parts) {
            TrackedFile* file = const_cast<TrackedFile*>(part.File);
            file->Shipped = part.Batch->Lines.After;
            TellAside(*file, part.Counts);
            s->Totals.Added += part.Counts.Added;
            s->Totals.Present += part.Counts.Present;
            s->Totals.Aside += part.Counts.Aside;
        }
        if (more.empty() || Stopped()) return true;
    }
}

// Closes the files no source names that have been quiet for a while.
void DropRetired(Shipping* s) {
    const int64_t now = NowMs();
    for (auto it = s->Files.begin(); it != s->Files.end();) {
        TrackedFile& f = it->second;
        if (!f.Named && now - f.LastGrowthMs >= RetiredQuietMs) {
            CloseTracked(&f);
            it = s->Files.erase(it);
        } else {
            ++it;
        }
    }
}

std::string Summary(const ShipCounts& c) {
    return std::to_string(c.Added + c.Present) + " record line(s) shipped (" + std::to_string(c.Added) + " new, " +
           std::to_string(c.Present) + " already there), " + std::to_string(c.Aside) + " line(s) kept aside";
}
}  // namespace

int RunShipper(const ShipOptions& options) {
    const sigset_t set = StopSignals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
    Shipping s(options);
    s.Db.Shipper = HostName();
    while (!Stopped()) {
        if (!s.Db.Conn) {
            const int status = Connect(&s);
            if (status != 0) {
                if (options.Once) return status;
                Stopped(s.RetryMs);
                s.RetryMs = std::min(2 * s.RetryMs, LastRetryMs);
                continue;
            }
        }
        FollowSources(&s);
        ShipFiles(&s);
        if (!s.Db.Conn) {
            if (options.Once) return ShipExitDatabase;
            continue;
        }
        if (options.Once) break;
        DropRetired(&s);
        Stopped(PollIntervalMs);
    }
    const std::string summary = "zepran-ship: " + Summary(s.Totals) + "\n";
    std::fwrite(summary.data(), 1, summary.size(), options.Once ? stdout : stderr);
    CloseDatabase(&s.Db);
    for (auto& [id, file] : s.Files) CloseTracked(&file);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return ShipExitFiles;
    return options.Once && s.FileTrouble ? ShipExitFiles : ShipExitDone;
}

int RunInitDb(const ShipOptions& options) {
    Database db;
    const std::string shown = ShownConnection(options.Conninfo);
    if (LineError e = OpenDatabase(options.Conninfo, &db)) {
        Say(InContext("the database " + shown + " cannot be reached", std::move(e)).Text());
        return ShipExitDatabase;
    }
    int from = 0, to = 0;
    const LineError e = MigrateSchema(&db, &from, &to);
    CloseDatabase(&db);
    if (e) {
        Say(InContext("the schema of " + shown + " cannot be made current", e).Text());
        return e.Kind == LineErrorKind::Unreachable ? ShipExitDatabase : ShipExitSchema;
    }
    const std::string done = from == to ? "zepran-ship: the schema of " + shown + " is current (version " +
                                              std::to_string(to) + ")\n"
                                        : "zepran-ship: the schema of " + shown + " is now version " +
                                              std::to_string(to) + " (it was " + std::to_string(from) + ")\n";
    std::fwrite(done.data(), 1, done.size(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? ShipExitDone : ShipExitFiles;
}
