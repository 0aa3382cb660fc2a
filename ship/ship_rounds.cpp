// Following the record files and shipping what is new in them, round by
// round: few files open at once, each file's batches committed in its order.
#include "ship/ship_rounds.h"

#include <future>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "record/printable.h"

namespace {
// At most this many lines kept aside are named one by one per batch.
constexpr int AsideNamedPerBatch = 10;

// A file with no reason to stay open is closed: one a folder holds (found
// there again by its name), or named directly among too many to hold.
void CloseIfIdle(const Shipping& s, TrackedFile* file) {
    if (file->Named && (file->InFolder || !s.HoldNamed)) CloseTracked(file);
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

// Every whole line up to the file's stamp at its last look is shipped.
void MarkReadToEnd(TrackedFile* file) {
    file->ReadToEnd = true;
    file->ReadStamp = file->Stamp;
}

// What a file has that is new, after a look at it: opened first, unless it
// is closed and has not changed since it was read to its end; placed; read
// again from its start when it was cut back or rewritten. A failure only
// when the database went away.
LineError LookAt(Shipping* s, TrackedFile* file, bool* grown) {
    *grown = false;
    if (file->Fd < 0) {
        // Closed and no longer named: nothing reaches it any more.
        if (!file->Named || UnchangedSinceRead(*file)) return {};
        bool moved = false;
        if (LineError e = OpenTracked(file->Path, file->Id, file->InFolder, file, &moved)) {
            if (!moved) s->Problems[file->Path] = InContext("cannot be opened", std::move(e));
            return {};
        }
    }
    if (!file->Placed) {
        if (LineError e = PlaceFile(s, file)) return e;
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
        if (change == FileChange::Unchanged) MarkReadToEnd(file);
    }
    return {};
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

// Ships what is new in every file, round after round: each round one
// transaction for the files it takes (at most MaxRoundFiles), the files
// looked at in their order, so that each is looked at once; a file whose
// batch was full goes on in the next round, its next batch read and made
// ready while this round ships. A file's batches commit in its order. A
// failure when the database went away or refused the rows.
LineError ShipFiles(Shipping* s) {
    std::future<std::vector<Ready>> ahead;
    auto next = s->Files.begin();
    for (;;) {
        std::vector<Ready> round;
        std::set<TrackedFile*> taken;
        if (ahead.valid()) {
            round = ahead.get();
            for (const Ready& r : round) taken.insert(r.File);
        }
        while (next != s->Files.end() && round.size() < MaxRoundFiles) {
            TrackedFile* file = &(next++)->second;
            if (taken.count(file)) continue;
            bool grown = false;
            if (LineError e = LookAt(s, file, &grown)) {
                for (Ready& r : round) CloseIfIdle(*s, r.File);
                CloseIfIdle(*s, file);
                return e;
            }
            if (grown) {
                round.push_back(ReadReady(file, file->Shipped));
            } else {
                CloseIfIdle(*s, file);
            }
        }
        std::vector<ShipPart> parts;
        std::vector<std::pair<TrackedFile*, ShippedPosition>> more;
        for (Ready& r : round) {
            if (!r.Batch) {
                LineError problem = InContext("cannot be read", r.Problem);
                problem.What = Printable(r.File->Path);
                s->Problems[r.File->Path] = problem;
                continue;
            }
            if (r.Batch->Lines.Lines.empty()) {
                MarkReadToEnd(r.File);  // no whole line yet
                continue;
            }
            parts.push_back({r.File, r.Batch.get(), {}});
            if (IsFull(*r.Batch)) more.emplace_back(r.File, r.Batch->Lines.After);
        }
        if (!more.empty())
            ahead = std::async(std::launch::async, [more] {
                std::vector<Ready> next;
                for (const auto& [file, from] : more) next.push_back(ReadReady(file, from));
                return next;
            });
        LineError e = parts.empty() ? LineError{} : ShipParts(&s->Db, &parts);
        if (e && ahead.valid()) ahead.wait();  // a round read meanwhile is dropped
        std::set<TrackedFile*> goOn;
        if (!e) {
            for (const auto& [file, from] : more) goOn.insert(file);
            for (ShipPart& part : parts) {
                TrackedFile* file = const_cast<TrackedFile*>(part.File);
                file->Shipped = part.Batch->Lines.After;
                if (!IsFull(*part.Batch)) MarkReadToEnd(file);
                TellAside(*file, part.Counts);
                s->Totals.Added += part.Counts.Added;
                s->Totals.Present += part.Counts.Present;
                s->Totals.Aside += part.Counts.Aside;
            }
        }
        for (Ready& r : round)
            if (!goOn.count(r.File)) CloseIfIdle(*s, r.File);
        if (e) {
            for (const auto& [file, from] : more) CloseIfIdle(*s, file);
            return e;
        }
        if (more.empty() && next == s->Files.end()) return {};
        if (Stopped()) return {};  // a round read meanwhile is waited for and dropped with `ahead`
    }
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

