#include "audio/osc_trace.h"
