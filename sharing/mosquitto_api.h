// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <mosquitto.h>

#include <QString>

namespace norva::sharing {

// libmosquitto's functions the MQTT link calls, taken from the library when the first link is
// made rather than at the program's start: it brings libssl and libcrypto along, which most
// stations, having no broker, never need. <mosquitto.h> gives the types and constants only.
struct MosquittoApi {
  decltype(&::mosquitto_lib_init) lib_init;
  decltype(&::mosquitto_new) create;
  decltype(&::mosquitto_destroy) destroy;
  decltype(&::mosquitto_threaded_set) threaded_set;
  decltype(&::mosquitto_max_inflight_messages_set) max_inflight_messages_set;
  decltype(&::mosquitto_int_option) int_option;
  decltype(&::mosquitto_connect_callback_set) connect_callback_set;
  decltype(&::mosquitto_publish_v5_callback_set) publish_v5_callback_set;
  decltype(&::mosquitto_message_callback_set) message_callback_set;
  decltype(&::mosquitto_subscribe_callback_set) subscribe_callback_set;
  decltype(&::mosquitto_disconnect_v5_callback_set) disconnect_v5_callback_set;
  decltype(&::mosquitto_username_pw_set) username_pw_set;
  decltype(&::mosquitto_will_set) will_set;
  decltype(&::mosquitto_tls_set) tls_set;
  decltype(&::mosquitto_connect) connect;
  decltype(&::mosquitto_connect_bind_v5) connect_v5;
  decltype(&::mosquitto_disconnect) disconnect;
  decltype(&::mosquitto_property_add_int32) property_add_int32;
  decltype(&::mosquitto_property_free_all) property_free_all;
  decltype(&::mosquitto_loop) loop;
  decltype(&::mosquitto_subscribe) subscribe;
  decltype(&::mosquitto_publish) publish;
  decltype(&::mosquitto_strerror) strerror;
};

// The library's functions, the library loaded and initialised on the first call (from any
// thread; the others wait). nullptr if it cannot be loaded or lacks one of them: `reason`, if
// given, then receives the French reason naming the library. Once loaded, the table stays for
// the life of the process; after a failure the next call tries again (one attempt per caller,
// so installing the library afterwards is enough).
const MosquittoApi* mosquittoApi(QString* reason = nullptr);

// The library the next load takes instead of libmosquitto.so.1 (for the tests); an empty name
// puts libmosquitto.so.1 back. Tables already handed out stay valid.
void setMosquittoLibrary(const QString& name);

}  // namespace norva::sharing
