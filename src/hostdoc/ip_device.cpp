/*
 * Optional device operations get bodies that do nothing; configureAnalytics reports no change.
 */
#include "hostdoc/ip_device.h"

void ipDevice::handleWebServices(const TiXmlElement&) {}
void ipDevice::writeAnalytics(TiXmlElement&) {}
bool ipDevice::configureAnalytics(const TiXmlElement&, bool) { return false; }
void ipDevice::handleData(const void*, uint32_t, uint8_t) {}
