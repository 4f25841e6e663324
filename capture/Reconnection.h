// capture/Reconnection.h - coming back by itself after a lost input or a failed file.
//
// Off unless the program asks for it (--reconnect); the recorder then does what
// it always did: a lost device stays closed, a failed file closes the device.
// On:
//  - a lost device is closed as before and its message shown once, and the
//    recorder waits for the same input: the owner's timer calls RetryInput
//    every RECONNECT_INTERVAL while AwaitingInput(). Each try looks the input up
//    again by name (the system's own name where the backend has one, else the
//    name shown), as the device numbers may have moved, or takes the default
//    input for WAVE_MAPPER, and opens it;
//  - a failed file ends only its recording; the device stays open and the next
//    activity starts a new one;
//  - a message already shown is not shown again until what failed has come
//    back (ShowRepeatsOnce): one box, not one every two seconds.
// Processing thread only.
#pragma once

#include <chrono>
#include <string>

inline constexpr std::chrono::seconds RECONNECT_INTERVAL { 2 };

void SetReconnecting(bool on);
[[nodiscard]] bool Reconnecting();

// The open device is being lost (it still is open): remembers which input it
// is and waits for it. Also after a failed open of recorder.settings.deviceId.
void AwaitInput();
[[nodiscard]] bool AwaitingInput();
// The user opened or closed the device by hand, or chose another: no more waiting.
void StopAwaitingInput();
// The input waited for, for saying so: "Scanner (scanner.monitor)", or "the
// default input".
[[nodiscard]] const std::string& AwaitedInputLabel();

// One try while AwaitingInput(): true when the device is open and armed again
// (then nothing is awaited and the messages may be shown again). Shows nothing.
[[nodiscard]] bool RetryInput();
