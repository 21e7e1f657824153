#pragma once
// Audio capture authorisation and the access request.

#include <functional>

namespace velmora::platform::permission {

// 0 not determined, 1 restricted, 2 denied, 3 authorised.
int captureStatus();

// Asks the user for audio capture access. The completion is never called
// before this returns; it runs once, on a thread of the system's own, with
// the answer (a dismissed prompt is "not granted").
void requestCaptureAccess(std::function<void(bool granted)> completion);

} // namespace velmora::platform::permission
