#include "audio/signal_level.h"
