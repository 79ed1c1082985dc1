#include "programmer/hex_image.h"
