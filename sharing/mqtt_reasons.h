// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace norva::sharing {

// The French reasons the MQTT link gives the user: libmosquitto's own texts are English and the
// system's may be too, so each result, reason code and system error has its text here, and
// anything unknown is said by its number.

// The reason for a libmosquitto result (`err` is errno for MOSQ_ERR_ERRNO).
QString mqttReason(int mosqResult, int err);
// The reason for a broker's refusal of the connection (CONNACK return or reason code).
QString mqttRefusalReason(int connackCode);
// The reason a broker gives for not taking a message (MQTT 5 PUBACK reason code, 0x80 and up).
QString mqttPublishRefusalReason(int reasonCode);
// The reason a broker gives when it ends the connection (MQTT 5 DISCONNECT reason code).
QString mqttDisconnectReason(int reasonCode);

}  // namespace norva::sharing
