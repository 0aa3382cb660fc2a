// The one reset of the core's state (control/core_state.h).
#include "control/core_state.h"

#include "catalogue/catalogue_state.h"
#include "driver/driver_state.h"
#include "host/host_state.h"
#include "link/link_state.h"
#include "outlet/outlet_state.h"
#include "pane/status_pane.h"
#include "protocol/protocol_state.h"

void ResetCoreState() {
    // The listeners and the observer go first, so that nothing below is told.
    RemoveAllAttemptListeners();
    ResetStatusPane();
    DriverSeam = {};
    HostSeam = {};
    ResetLinkState();
    ResetProtocolState();
    ResetCatalogue();
}
