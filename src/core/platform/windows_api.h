#pragma once
// The Windows API as the platform layer's sources include it: without the
// rarely used parts and without the min and max macros. Windows only.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
