#pragma once

#include <QString>
#include <optional>

namespace norva::platform {

// The station's computer name: the host name as gethostname gives it (at most 256 characters).
QString GetLocalComputerName();

// The host name resolved to IPv4 addresses; the first of the resolver's list in dotted form, or
// "unknown" when the name does not resolve.
QString GetLocalIPAddress();

// Replaces the host name both functions start from (nullopt: the system's again).
void setHostNameForTests(std::optional<QString> hostName);

}  // namespace norva::platform
