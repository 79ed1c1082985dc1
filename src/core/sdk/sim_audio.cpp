#include "sdk/sim_audio.h"
