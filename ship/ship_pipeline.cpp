// Staging on several connections, committing in order.
#include "ship/ship_pipeline.h"

#include <utility>

namespace {
// Every transaction still staged is rolled back (waited for first: its
// connection is busy until its staging ends).
void Abandon(ShipPipeline* p) {
    for (ShipPipeline::Staged& s : p->Flight) {
        if (!s.Done.get()) Rollback(s.Db);
        p->Waited |= s.Tx->Waited;
    }
    p->Flight.clear();
}

// Commits the oldest staged transaction.
LineError CommitOldest(ShipPipeline* p) {
    ShipPipeline::Staged s = std::move(p->Flight.front());
    p->Flight.pop_front();
    LineError e = s.Done.get();
    p->Waited |= s.Tx->Waited;
    if (!e) e = CommitParts(s.Db, &s.Tx->Parts);
    if (e) {
        Abandon(p);
        return e;
    }
    if (p->Committed) p->Committed(*s.Tx);
    return {};
}

bool Busy(const ShipPipeline& p, const Database* db) {
    for (const ShipPipeline::Staged& s : p.Flight)
        if (s.Db == db) return true;
    return false;
}

// A connection no staged transaction uses: one open already, or a new one
// while there are fewer than the width; none when those cannot be opened
// (the server may take no more sessions): then fewer are used.
Database* FreeConnection(ShipPipeline* p) {
    if (!Busy(*p, p->First)) return p->First;
    for (auto& db : p->Others)
        if (db->Conn && !Busy(*p, db.get())) return db.get();
    if (int(p->Others.size()) + 1 >= p->Width) return nullptr;
    auto db = std::make_unique<Database>();
    db->Shipper = p->First->Shipper;
    LineError e = OpenDatabase(p->Conninfo, db.get());
    if (!e) e = PrepareShipping(db.get());
    if (e) {
        CloseDatabase(db.get());
        p->Width = int(p->Others.size()) + 1;
        return nullptr;
    }
    p->Others.push_back(std::move(db));
    return p->Others.back().get();
}
}  // namespace

LineError Submit(ShipPipeline* p, std::unique_ptr<ShipTransaction> tx) {
    Database* db = nullptr;
    while (!(db = FreeConnection(p))) {
        if (LineError e = CommitOldest(p)) return e;
    }
    for (size_t i = 0; i < tx->Batches.size(); ++i)
        tx->Parts[i].Batch = tx->Batches[i].get();
    ShipTransaction* t = tx.get();
    std::future<LineError> done = std::async(std::launch::async, [t, db] {
        for (size_t i = 0; i < t->Batches.size(); ++i) PrepareBatch(t->Batches[i].get(), t->Origins[i]);
        return StageParts(db, &t->Parts, &t->Waited);
    });
    p->Flight.push_back({std::move(tx), db, std::move(done)});
    return {};
}

LineError Drain(ShipPipeline* p) {
    while (!p->Flight.empty()) {
        if (LineError e = CommitOldest(p)) return e;
    }
    return {};
}

void CloseOthers(ShipPipeline* p) {
    for (auto& db : p->Others) CloseDatabase(db.get());
    p->Others.clear();
}
