#include "camera/capability_report.h"

#include <tinyxml.h>

void buildCapabilityReport(const pixelproCamera&, TiXmlElement&, TiXmlElement&, TiXmlElement&) {}
