// Following the record files and shipping what is new in them, round by
// round: few files open at once, each file's batches committed in its order.
#include "ship/ship_rounds.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "record/printable.h"
#include "ship/record_line.h"
#include "ship/ship_batch.h"
#include "ship/ship_pipeline.h"

namespace {
// At most this many lines kept aside are named one by one per batch.
constexpr int AsideNamedPerBatch = 10;

// A file with no reason to stay open is closed: one a folder holds (found
// there again by its name), or named directly among too many to hold.
void CloseIfIdle(const Shipping& s, TrackedFile* file) {
    if (file->Named && (file->InFolder || !s.HoldNamed)) CloseTracked(file);
}

// The position to go on from, as the database has it (`shipped`, loaded
// before the pass: the connection is busy staging while files are looked at).
void PlaceFile(const ShippedPositions& shipped, TrackedFile* file) {
    file->Shipped = ShippedPosition{};
    AnchorAt(file->Fd, 0, &file->Shipped.Anchor);
    const auto found = shipped.find(file->Id);
    if (found != shipped.end() && StillHoldsShipped(*file, found->second)) {
        file->Shipped = found->second;
    } else if (found != shipped.end()) {
        Say(Printable(file->Path) + " no longer holds what was shipped from it; reading it again from its start");
    }
    file->SizeSeen = -1;
    file->Placed = true;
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

bool IsFull(const LineBatch& b) { return b.Lines.size() == MaxBatchLines || b.Bytes.size() == MaxBatchBytes; }

// Every whole line up to the file's stamp at its last look is shipped.
void MarkReadToEnd(TrackedFile* file) {
    file->ReadToEnd = true;
    file->ReadStamp = file->Stamp;
}

// What a file has that is new, after a look at it: opened first, unless it
// is closed and has not changed since it was read to its end; placed; read
// again from its start when it was cut back or rewritten.
bool LookAt(Shipping* s, const ShippedPositions& shipped, TrackedFile* file) {
    if (file->Fd < 0) {
        // Closed and no longer named: nothing reaches it any more.
        if (!file->Named || UnchangedSinceRead(*file)) return false;
        bool moved = false;
        if (LineError e = OpenTracked(file->Path, file->Id, file->InFolder, file, &moved)) {
            if (!moved) s->Problems[file->Path] = InContext("cannot be opened", std::move(e));
            return false;
        }
    }
    if (!file->Placed) PlaceFile(shipped, file);
    const FileChange change = LookAtFile(file, NowMs());
    if (change == FileChange::Rewritten) {
        Say(Printable(file->Path) + " was cut back or rewritten; reading it again from its start");
        file->Shipped = ShippedPosition{};
        AnchorAt(file->Fd, 0, &file->Shipped.Anchor);
        file->SizeSeen = -1;
        LookAtFile(file, NowMs());
        return true;
    }
    if (change == FileChange::Unchanged) MarkReadToEnd(file);
    return change == FileChange::Grown;
}

}  // namespace

// Brings the set of files in line with what the sources name now. A file
// new to it is opened when it is first looked at.
void FollowSources(Shipping* s) {
    SourceLook look = NamedFiles(s->Options.Sources);
    size_t direct = 0;
    for (const auto& [id, named] : look.Files) direct += named.InFolder ? 0 : 1;
    s->HoldNamed = direct <= HeldOpenFiles;
    for (auto& [id, file] : s->Files) file.Named = look.Files.count(id) > 0;
    for (const auto& [id, named] : look.Files) {
        auto known = s->Files.find(id);
        if (known == s->Files.end()) {
            TrackedFile file;
            file.Id = id;
            file.Path = named.Path;
            file.LastGrowthMs = NowMs();
            known = s->Files.emplace(id, std::move(file)).first;
        } else if (known->second.Path != named.Path) {
            Say(Printable(known->second.Path) + " is now " + Printable(named.Path) + "; reading on there");
        }
        known->second.Path = named.Path;
        known->second.InFolder = named.InFolder;
        known->second.NamedStamp = named.Stamp;
    }
    s->Problems.merge(look.Problems);
    TellOnce(&s->SkippedSaid, look.Skipped, "", true);
}

namespace {
// One pass over the files, `width` transactions staged at once; `waited`
// set when a failure was a wait given up for a row another session holds.
LineError ShipPass(Shipping* s, int width, bool* waited) {
    ShipPipeline pipe;
    pipe.First = &s->Db;
    pipe.Conninfo = s->Options.Conninfo;
    pipe.Width = width;
    // A file whose batch was full goes on in the next round: from here.
    std::map<TrackedFile*, ShippedPosition> goingOn;
    pipe.Committed = [s](ShipTransaction& tx) {
        for (ShipPart& part : tx.Parts) {
            TrackedFile* file = const_cast<TrackedFile*>(part.File);
            file->Shipped = part.Batch->Lines.After;
            if (!IsFull(part.Batch->Lines)) MarkReadToEnd(file);
            TellAside(*file, part.Counts);
            s->Totals.Added += part.Counts.Added;
            s->Totals.Present += part.Counts.Present;
            s->Totals.Aside += part.Counts.Aside;
        }
    };
    ShippedPositions shipped;
    for (const auto& [id, file] : s->Files) {
        if (file.Placed) continue;
        if (LineError e = LoadPositions(&s->Db, &shipped)) return e;
        break;
    }
    auto next = s->Files.begin();
    LineError e;
    while (!e) {
        auto tx = std::make_unique<ShipTransaction>();
        std::map<TrackedFile*, ShippedPosition> continued;
        auto take = [&](TrackedFile* file, const ShippedPosition& from) {
            auto batch = std::make_unique<PreparedBatch>();
            if (LineError problem = ReadBatch(file->Fd, from, &batch->Lines)) {
                problem = InContext("cannot be read", std::move(problem));
                problem.What = Printable(file->Path);
                s->Problems[file->Path] = problem;
                CloseIfIdle(*s, file);
                return;
            }
            if (batch->Lines.Lines.empty()) {
                // No whole line yet (or none past what is staged).
                if (from.Position == file->Shipped.Position) MarkReadToEnd(file);
                CloseIfIdle(*s, file);
                return;
            }
            if (IsFull(batch->Lines)) {
                continued[file] = batch->Lines.After;
            } else {
                CloseIfIdle(*s, file);  // read to its end: its batch holds the bytes
            }
            tx->Origins.push_back(CopyOrigin(s->Db.Shipper, file->Path));
            tx->Parts.push_back({file, nullptr, {}});
            tx->Batches.push_back(std::move(batch));
        };
        for (const auto& [file, from] : goingOn) take(file, from);
        while (next != s->Files.end() && tx->Batches.size() < MaxRoundFiles) {
            TrackedFile* file = &(next++)->second;
            if (goingOn.count(file)) continue;
            if (LookAt(s, shipped, file)) {
                take(file, file->Shipped);
            } else {
                CloseIfIdle(*s, file);
            }
        }
        goingOn = std::move(continued);
        if (!e && !tx->Batches.empty()) e = Submit(&pipe, std::move(tx));
        if (e || (goingOn.empty() && next == s->Files.end())) break;
        if (Stopped()) break;  // what is staged is committed first
    }
    if (!e) e = Drain(&pipe);
    CloseOthers(&pipe);
    *waited = pipe.Waited;
    // Those still going on, or whose rows did not commit, wait for the next look.
    for (auto& [id, file] : s->Files) CloseIfIdle(*s, &file);
    return e;
}
}  // namespace

// Ships what is new in every file, round after round: each round one
// transaction for the files it takes (at most MaxRoundFiles), the files
// looked at in their order, so that each is looked at once; a file whose
// batch was full goes on in the next round. Rounds are staged on several
// connections at once and commit in their order, so that a file's batches
// commit in its order. When another session held a row past the lock
// timeout (two shippers that commit in orders of their own may wait for
// each other where the server cannot see it), the pass is made again with
// one transaction at a time. A failure when the database went away or
// refused the rows.
LineError ShipFiles(Shipping* s) {
    bool waited = false;
    LineError e = ShipPass(s, ShipConnections, &waited);
    if (e && waited && e.Kind != LineErrorKind::Unreachable) e = ShipPass(s, 1, &waited);
    return e;
}

// Forgets the files no source names any more (after a look that read each
// file to its end): at once when closed, since nothing reaches them, and
// otherwise once quiet for a while, for a line their writer had under way.
void DropRetired(Shipping* s) {
    const int64_t now = NowMs();
    for (auto it = s->Files.begin(); it != s->Files.end();) {
        TrackedFile& f = it->second;
        if (!f.Named && (f.Fd < 0 || now - f.LastGrowthMs >= RetiredQuietMs)) {
            CloseTracked(&f);
            it = s->Files.erase(it);
        } else {
            ++it;
        }
    }
}

