// A library of the stand-in's own folder that one variant of the stand-in
// needs (standin/with-helper), as a vendor's library may need libraries
// beside it: loading that variant by its full path must find this one.

#include "standin/standin_detail.h"

extern "C" __declspec(dllexport) const char* VexloStandInMark() { return vexlo::standin::kMark; }
