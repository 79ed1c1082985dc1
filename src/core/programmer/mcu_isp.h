#pragma once
// In-system programming of the board MCU's flash and fuses.
