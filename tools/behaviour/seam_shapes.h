// The one place that knows the two shapes the seams have had: tables and
// listeners without a context (each call as the driver, the host or the
// outlet names it), and with one (`void* context` first, given when the
// table or listener is installed). Everything else in the harness is written
// once, without a context; this header fits it to whichever shape the tree
// it is built with has, read from the seams' own signatures.
//
// The harness's own tables are installed with the simulator's world as their
// context, and pass it on to the simulator's tables they call.
#pragma once
#include <cstdint>
#include <type_traits>

#include "control/worker.h"
#include "driver/driver.h"
#include "host/host.h"
#include "outlet/attempt_events.h"
#include "pane/status_pane.h"
#include "sim/sim.h"
// The core's reset: declared in control/worker.h, or in a header of its own
// once the core's state is gathered in one place.
#if __has_include(<control/core_state.h>)
#include <control/core_state.h>
#endif

namespace sim {
// The context of the simulator's tables: its world (void* TheWorld()) where
// its tables take one. Before they did there is no such function, and this
// stands in for it; where there is, that function, not being a template, is
// the better match and this is never called.
template <class None = void>
void* TheWorld() {
    return nullptr;
}
}  // namespace sim

namespace behaviour {

inline void* SimContext() { return sim::TheWorld(); }

// ---- Which shape ------------------------------------------------------------
// CreateDeviceList and TickCount are the entries whose first parameter tells
// the shape (other driver operations start with the handle, itself a void*).
constexpr bool DriverWithContext =
    std::is_same_v<decltype(DriverBackend::CreateDeviceList), DriverStatus (*)(void*, uint32_t*)>;
static_assert(DriverWithContext ||
                  std::is_same_v<decltype(DriverBackend::CreateDeviceList), DriverStatus (*)(uint32_t*)>,
              "the driver seam has a third shape: teach tools/behaviour/seam_shapes.h");

constexpr bool HostWithContext = std::is_same_v<decltype(HostServices::TickCount), uint32_t (*)(void*)>;
static_assert(HostWithContext || std::is_same_v<decltype(HostServices::TickCount), uint32_t (*)()>,
              "the host seam has a third shape: teach tools/behaviour/seam_shapes.h");

constexpr bool ListenerWithContext = std::is_same_v<AttemptListener, void (*)(void*, const AttemptEvent&)>;
static_assert(ListenerWithContext || std::is_same_v<AttemptListener, void (*)(const AttemptEvent&)>,
              "the attempt listener has a third shape: teach tools/behaviour/seam_shapes.h");

// The pane observer and the worker have no type of their own to look at:
// ask whether the call of each shape compiles.
template <class Context>
concept PaneObserverWithContext = requires(void (*observer)(Context, const char*, bool), Context c) {
    SetStatusPaneObserver(observer, c);
};
template <class... Parameter>
concept WorkerTakes = requires(Parameter... p) { UpdateWorker(p...); };
static_assert(WorkerTakes<void*> || WorkerTakes<>, "UpdateWorker has a third shape");

// ---- A context-free function in a slot of either shape ------------------------
// Entry<WithContext, F, Slot>::Call has the slot's type and calls F with the
// slot's arguments, the context dropped.
template <bool WithContext, auto F, class Slot>
struct Entry;
template <auto F, class R, class... A>
struct Entry<false, F, R (*)(A...)> {
    static R Call(A... a) { return F(a...); }
};
template <auto F, class R, class... A>
struct Entry<true, F, R (*)(void*, A...)> {
    static R Call(void*, A... a) { return F(a...); }
};

template <auto F, class Slot>
void FillDriver(Slot& slot) {
    slot = Entry<DriverWithContext, F, Slot>::Call;
}
template <auto F, class Slot>
void FillHost(Slot& slot) {
    slot = Entry<HostWithContext, F, Slot>::Call;
}

// ---- Calling the simulator's tables -------------------------------------------
template <class Op, class... A>
auto CallSimDriver(Op DriverBackend::*op, A... a) {
    const DriverBackend* sim = sim::Backend();
    if constexpr (DriverWithContext) return (sim->*op)(SimContext(), a...);
    else return (sim->*op)(a...);
}
template <class Op, class... A>
auto CallSimHost(Op HostServices::*op, A... a) {
    const HostServices* sim = sim::VirtualHost();
    if constexpr (HostWithContext) return (sim->*op)(SimContext(), a...);
    else return (sim->*op)(a...);
}

// ---- Installing -----------------------------------------------------------------
// The calls themselves are dependent (a pack), so that only the shape the
// tree has is compiled.
template <class... Context>
void InstallDriverWith(const DriverBackend* backend, Context... c) {
    InstallDriver(backend, c...);
}
template <class... Context>
void InstallHostWith(const HostServices* services, Context... c) {
    InstallHost(services, c...);
}
inline void InstallDriverTable(const DriverBackend* backend) {
    if constexpr (DriverWithContext) InstallDriverWith(backend, SimContext());
    else InstallDriverWith<>(backend);
}
inline void InstallHostTable(const HostServices* services) {
    if constexpr (HostWithContext) InstallHostWith(services, SimContext());
    else InstallHostWith<>(services);
}

template <auto Listener, class... Context>
void AddListenerWith(Context... c) {
    using Slot = std::conditional_t<ListenerWithContext, void (*)(void*, const AttemptEvent&),
                                    void (*)(const AttemptEvent&)>;
    AddAttemptListener(Entry<ListenerWithContext, Listener, Slot>::Call, c...);
}
template <auto Listener>
void Listen() {
    if constexpr (ListenerWithContext) AddListenerWith<Listener>(SimContext());
    else AddListenerWith<Listener>();
}

template <auto Observer, class... Context>
void ObservePaneWith(Context... c) {
    constexpr bool withContext = sizeof...(Context) == 1;
    using Slot = std::conditional_t<withContext, void (*)(void*, const char*, bool), void (*)(const char*, bool)>;
    SetStatusPaneObserver(Entry<withContext, Observer, Slot>::Call, c...);
}
template <auto Observer>
void ObservePane() {
    if constexpr (PaneObserverWithContext<void*>) ObservePaneWith<Observer>(SimContext());
    else ObservePaneWith<Observer>();
}

template <class... Parameter>
uint32_t UpdateWorkerWith(Parameter... p) {
    return uint32_t(UpdateWorker(p...));
}
// The worker loop as the program runs it; the parameter, where there is one,
// is not used.
inline uint32_t RunUpdateWorker() {
    if constexpr (WorkerTakes<void*>) return UpdateWorkerWith<void*>(nullptr);
    else return UpdateWorkerWith<>();
}

}  // namespace behaviour
