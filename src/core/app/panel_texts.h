/*
 * Holds the panel's wording as compile-time pointers to string literals, some shown as they are
 * and some used as printf-style formats. A caller must pass a format's arguments in the order and
 * number of its conversions, since the constants themselves carry no argument types.
 */
#pragma once
// Texts the main control panel and start-up show, character for character.

#include "core/util/field_texts.h"

namespace vexlo::app::text {

inline constexpr const char* kCaption = "vexlo demo1";
// The leading space lets this be appended straight to a caption.
inline constexpr const char* kSimulatedSuffix = " (simulated board)";
inline constexpr const char* kAboutCaption = "About vexlo";
inline constexpr const char* kAboutMenu = "&About vexlo...";
inline constexpr const char* kAboutVersion = "vexlo, Version 1.0";
inline constexpr const char* kAboutNotice = "Copyright (C) 2026 the vexlo developers";

inline constexpr const char* kSdkFailed = "VEXLO SDK failed\nContinue not possible";
inline constexpr const char* kNoBoards = "No Boards found\nContinue not possible";
// Takes two integers, boards first and devices second: 1 and 2 give "found 1/2 [boards/devices]".
inline constexpr const char* kOpenedFmt = "VEXLO SDK opened, found %d/%d [boards/devices]";
inline constexpr const char* kGpioInited = " GPIO inited";
inline constexpr const char* kGpioInitError = " GPIO init error";
inline constexpr const char* kBoardEntryFmt = "Board%d";
inline constexpr const char* kVersionFmt = "v.%d.%d";
// An alias of the shared field text, so a change of wording there shows here too.
inline constexpr const char* kEnterPositiveInteger = field_text::kEnterPositiveInteger;

// Four entries, so a valid index runs from 0 to 3; the order decides which text belongs to which
// index.
inline constexpr const char* kLedStates[] = {"Off", "SlowBL", "FastB", "On"};

// %02X pads to two upper-case hex digits, so 10 shows as 0A.
inline constexpr const char* kLedsOkFmt = "Board Led set to %02X";
inline constexpr const char* kLedsErrorFmt = "Board led(%02X) ERROR";
inline constexpr const char* kUnlockOk = "UNLCK89_CMD OK";
inline constexpr const char* kUnlockError = "UNLCK89_CMD ERROR";
inline constexpr const char* kMezOkFmt = "Get mez OK PRSNT=%02X";
inline constexpr const char* kMezError = "Get mez ERROR";
inline constexpr const char* kVolumeOk = "SET_SINGLE_CHANNEL_VOLUME OK";
inline constexpr const char* kVolumeError = "SET_SINGLE_CHANNEL_VOLUME ERROR";
inline constexpr const char* kVersionOk = "GET_VERSION OK";
inline constexpr const char* kVersionError = "GET_VERSION ERROR";
inline constexpr const char* kTestA1OkFmt = "TestA1 OK (0x%02X)";
inline constexpr const char* kTestA1Error = "TestA1 ERROR";
inline constexpr const char* kResetOk = "MCU reseted";
inline constexpr const char* kResetError = "MCU reset ERROR";
inline constexpr const char* kHoldOk = "MCU stuck 0";
inline constexpr const char* kHoldError = "MCU stuck0 ERROR";
// The 1 is a minimum width and cuts nothing off: 5 shows as 5, but 0x1F shows as 1F.
inline constexpr const char* kAckOkFmt = "ACK=%1X";
inline constexpr const char* kAckError = "ACK ERROR";
inline constexpr const char* kSendOkFmt = "Send Test cmd=%02X data=%02X  OK";
inline constexpr const char* kSendError = "Test cmd ERROR";
inline constexpr const char* kSendBadParams = "Test cmd BAD params";

}  // namespace vexlo::app::text
