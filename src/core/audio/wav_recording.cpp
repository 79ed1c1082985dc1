#include "audio/wav_recording.h"
