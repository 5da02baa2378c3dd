// Event documents: one change of one device, sent to the host as kind 4.
//
//   <?xml ?><Halden><Devices ID="4325376"><Device Number="n"> report </Device></Devices></Halden>
#pragma once

#include <cstdint>

class TiXmlElement;

// Codec > Encoder Number=0 > Channel Number, Connected, Time, Milliseconds.
void reportChannelConnection(uint32_t deviceNumber, int channel, bool connected, int64_t seconds,
                             uint32_t milliseconds);

// Video > Input Number, Motion, Time, Milliseconds, Context=0.
void reportMotion(uint32_t deviceNumber, int input, bool motion, int64_t seconds, uint32_t milliseconds);

// Trigger > Input Number, Alarm, Time, Milliseconds.
void reportAlarmInput(uint32_t deviceNumber, int input, bool alarm, int64_t seconds, uint32_t milliseconds);

// Trigger > Output Number, Alarm, Time, Milliseconds.
void reportOutput(uint32_t deviceNumber, int output, bool alarm, int64_t seconds, uint32_t milliseconds);

// Wraps `device` (a Device element with its Number) in the envelope and sends it.
void sendDeviceEvent(const TiXmlElement& device);
