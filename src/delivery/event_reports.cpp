/*
 * Builds the host's event documents for channel connection, motion, alarm input and output changes
 * and sends them as kind 4. Each public report builds one element with its Number, state flag,
 * Time and Milliseconds. sendWrapped puts it inside its group element and a Device element, and
 * sendDeviceEvent adds the Devices envelope and Halden root before delivery. All elements are
 * stack objects; TinyXML's InsertEndChild inserts a copy, so the locals may go out of scope after
 * each insert.
 */
#include "delivery/event_reports.h"

#include "delivery/host_channel.h"
#include "support/xml_document.h"

namespace {

// Time is written as a signed 32-bit decimal.
int timeAttribute(int64_t seconds) { return static_cast<int32_t>(static_cast<uint32_t>(seconds)); }

// Builds Device Number=n > outer > inner and sends it.
void sendWrapped(uint32_t deviceNumber, const TiXmlElement& inner, const char* outer) {
  // The outer element wraps a copy of `inner`, and Device wraps a copy of that, giving Device >
  // outer > inner.
  TiXmlElement wrapped(outer);
  wrapped.InsertEndChild(inner);
  TiXmlElement device("Device");
  device.SetAttribute("Number", static_cast<int>(deviceNumber));
  device.InsertEndChild(wrapped);
  sendDeviceEvent(device);
}

void reportTrigger(uint32_t deviceNumber, bool output, int number, bool alarm, int64_t seconds,
                   uint32_t milliseconds) {
  TiXmlElement element(output ? "Output" : "Input");
  element.SetAttribute("Number", number);
  element.SetAttribute("Alarm", alarm ? 1 : 0);
  // Time keeps only the low 32 bits of `seconds`, read as signed: 2147483648 seconds becomes
  // -2147483648.
  element.SetAttribute("Time", timeAttribute(seconds));
  element.SetAttribute("Milliseconds", static_cast<int>(milliseconds));
  sendWrapped(deviceNumber, element, "Trigger");
}

}  // namespace

void reportChannelConnection(uint32_t deviceNumber, int channel, bool connected, int64_t seconds,
                             uint32_t milliseconds) {
  TiXmlElement element("Channel");
  element.SetAttribute("Number", channel);
  element.SetAttribute("Connected", connected ? 1 : 0);
  element.SetAttribute("Time", timeAttribute(seconds));
  element.SetAttribute("Milliseconds", static_cast<int>(milliseconds));
  TiXmlElement encoder("Encoder");
  // Channel connections are always reported under encoder 0, whatever the channel.
  encoder.SetAttribute("Number", 0);
  encoder.InsertEndChild(element);
  sendWrapped(deviceNumber, encoder, "Codec");
}

void reportMotion(uint32_t deviceNumber, int input, bool motion, int64_t seconds, uint32_t milliseconds) {
  TiXmlElement element("Input");
  element.SetAttribute("Number", input);
  element.SetAttribute("Motion", motion ? 1 : 0);
  element.SetAttribute("Time", timeAttribute(seconds));
  element.SetAttribute("Milliseconds", static_cast<int>(milliseconds));
  // Motion reports always carry Context 0.
  element.SetAttribute("Context", 0);
  sendWrapped(deviceNumber, element, "Video");
}

void reportAlarmInput(uint32_t deviceNumber, int input, bool alarm, int64_t seconds, uint32_t milliseconds) {
  // Alarm inputs and outputs share one builder and differ only in the element name, Input or
  // Output.
  reportTrigger(deviceNumber, false, input, alarm, seconds, milliseconds);
}

void reportOutput(uint32_t deviceNumber, int output, bool alarm, int64_t seconds, uint32_t milliseconds) {
  reportTrigger(deviceNumber, true, output, alarm, seconds, milliseconds);
}

void sendDeviceEvent(const TiXmlElement& device) {
  TiXmlElement devices("Devices");
  // The envelope's ID is the type word set at Load, so it reads 0 until setHostIdentity has run.
  devices.SetAttribute("ID", static_cast<int>(hostTypeWord()));
  devices.InsertEndChild(device);
  TiXmlElement root("Halden");
  root.InsertEndChild(devices);
  xmlDocument document;
  // All three declaration fields are empty, which yields the bare declaration of the header's
  // example.
  document.InsertEndChild(TiXmlDeclaration("", "", ""));
  document.InsertEndChild(root);
  sendDocument(document, recordEventDocument);
}
