#pragma once
// The one way in to <windows.h> for the tool: without these two macros it
// defines min and max as macros and drags in half of the system's headers.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>
