// The host services on Windows, with Win32.
#pragma once
#include "platform/host.h"

const HostServices* Win32Host();
