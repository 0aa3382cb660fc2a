// The link's state.
#include "link/link_state.h"

LinkState Link;

void ResetLinkState() { Link = {}; }
