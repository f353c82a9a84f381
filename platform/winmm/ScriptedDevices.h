// The test back-ends of the joystick and MCI CD calls
// (ORV_JOYSTICK=scripted, ORV_CD=scripted): joysticks whose answers a test
// sets, and CD drives that record every call made to them.
#pragma once
#include <string>
#include <vector>

#include "WinMM.h"

namespace winmmscript {

// Every joystick answers JOYERR_UNPLUGGED, and no read is counted.
void resetJoysticks();
// What joyGetPos answers for joystick `id` (the position only with
// JOYERR_NOERROR).
void setJoystick(UINT id, MMRESULT result, UINT x = 0, UINT y = 0, UINT z = 0, UINT buttons = 0);
// joyGetPos calls for joystick `id` since the reset.
int joystickReads(UINT id);

// The drives that exist ("DE": D: and E:); clears the record and the
// scripted failures.
void resetCd(const char* letters);
enum class CdCall { Open, TimeFormat, Play, Stop };
// Makes every later `call` answer `error` (0 clears it).
void failCd(CdCall call, MCIERROR error);
// Every call since the reset, oldest first: "open E:" (also when it
// fails), "time format 10", "play from 4:0:0:0", "play", "stop",
// "close E:".
std::vector<std::string> cdCalls();

}  // namespace winmmscript
