#pragma once

// The XML documents the server answers with: the scanner's capabilities and
// its status, in the eSCL namespaces.
#include <string>

#include "deviceidentity.h"
#include "scanservice.h"

namespace savrinescl {

// `base` is the server's own URL ("http://host:port"), for the admin page
// and the icon.
std::string capabilitiesXml(const DeviceIdentity& id, const std::string& uuid, const std::string& base);
std::string statusXml(const ScanService::Status& status);
// Text for an XML element or attribute, with the five special characters
// escaped and control characters dropped.
std::string xmlText(const std::string& s);

} // namespace savrinescl
