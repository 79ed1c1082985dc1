#include "programmer/mcu_isp.h"
