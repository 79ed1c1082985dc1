#pragma once
// Intel HEX firmware files loaded into the MCU's 8 KB flash image.
