// Transactions staged on several connections at once and committed one
// after another in the order they were begun: each file's batches commit in
// its order, and every attempt lands once. The first connection is the
// run's own; the others are opened when there is work for them and closed
// when the pass ends, so that a shipper with little to do holds one.
#pragma once
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "linebase/line_error.h"
#include "ship/database.h"
#include "ship/ship_batch.h"

// At most this many transactions staged at once, each on its connection.
constexpr int ShipConnections = 4;

// One transaction: its files' batches, read and waiting to be made rows.
struct ShipTransaction {
    std::vector<std::unique_ptr<PreparedBatch>> Batches;
    std::vector<std::string> Origins;  // each batch's file's CopyOrigin
    std::vector<ShipPart> Parts;       // each batch's file and what became of it
    bool Waited = false;               // its staging gave up a wait (or ended a deadlock)
};

struct ShipPipeline {
    Database* First = nullptr;   // the run's connection
    std::string Conninfo;        // for the others
    int Width = ShipConnections; // transactions staged at once
    std::vector<std::unique_ptr<Database>> Others;
    struct Staged {
        std::unique_ptr<ShipTransaction> Tx;
        Database* Db;
        std::future<LineError> Done;
    };
    std::deque<Staged> Flight;
    bool Waited = false;  // a failure was a wait given up (or a deadlock ended)
    // Told each transaction once it committed, in their order.
    std::function<void(ShipTransaction&)> Committed;
};

// Makes the transaction's rows and stages it on a free connection, in the
// background; first commits the oldest when every connection is busy. A
// failure of any transaction (this one's or an older one's) rolls back
// every one not yet committed.
LineError Submit(ShipPipeline* p, std::unique_ptr<ShipTransaction> tx);
// Commits every staged transaction, oldest first; on failure rolls back
// the rest.
LineError Drain(ShipPipeline* p);
// Closes the connections opened for the pass.
void CloseOthers(ShipPipeline* p);
