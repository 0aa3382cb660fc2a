// Where the core's process-wide state lives, and its one reset.
//
// The core keeps plain state in fixed storage, one struct per layer, each in
// its layer's own state header (a layer may not see the types of the layers
// above it, so one struct for the whole core cannot be); the members keep the
// names the rest of the code and its documents use:
//
// | Instance     | Type               | Header                       | Holds                                         |
// |--------------|--------------------|------------------------------|-----------------------------------------------|
// | `Link`       | `LinkState`        | `link/link_state.h`          | `AdapterHandle`, `OpenedAdapterFacts`,        |
// |              |                    |                              | `TxFrame`, `TxLength`, `RxBuffer`, `RxCount`, |
// |              |                    |                              | `NoEchoMode`, `LinkFault`, `TransactCause`,   |
// |              |                    |                              | `DriverCallFailed`, `DrainScratch`,           |
// |              |                    |                              | `SpinnerIndex`                                |
// | `Protocol`   | `ProtocolState`    | `protocol/protocol_state.h`  | `DeviceIdentity`, `FinalRecord`,              |
// |              |                    |                              | `FinalRecordIndex`, `LastTryCause`            |
// | `Catalogue`  | `CatalogueState`   | `catalogue/catalogue_state.h`| the catalogue in use: `FirmwareCatalogue`,    |
// |              |                    |                              | `InfoRequestFrame`, `BridgeRequestFrame`      |
// | `Pane`       | `StatusPaneState`  | `pane/status_pane_state.h`   | `StatusPane`, its change count, its observer  |
// |              |                    |                              | and the observer's context                    |
// | `Outlet`     | `OutletState`      | `outlet/outlet_state.h`      | the attempt's listeners with their contexts,  |
// |              |                    |                              | the source of record ids with its context     |
// | `DriverSeam` | `DriverSeamState`  | `driver/driver_state.h`      | the installed driver backend and its context  |
// | `HostSeam`   | `HostSeamState`    | `host/host_state.h`          | the installed host services and their context |
//
// control/ itself keeps no state. A value's default in its struct is its
// value at program start. Beside the state, not in it: the pane's guard
// (a mutex is no value to reset).
//
// What the seams are installed with keeps its own state where its starter
// puts it: each backend, host and listener is handed its state as a context
// (the simulator's world, the tty's ports, a recorder's facts, ...).
#pragma once

// Restores every value above to program start: no listener, no source of
// record ids, no pane observer, no driver backend and no host installed, the pane empty, no
// adapter open, the shipped catalogue. Nothing is told and nothing drawn.
// For tests, and for a front end before it installs its seams and starts
// the worker (on the thread that will start it, while no worker runs).
void ResetCoreState();
