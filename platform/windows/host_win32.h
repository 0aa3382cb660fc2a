// The host services on Windows, with Win32.
#pragma once
#include "host/host.h"

const HostServices* Win32Host();
