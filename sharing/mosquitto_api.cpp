// SPDX-License-Identifier: GPL-3.0-or-later
#include "sharing/mosquitto_api.h"

#include <dlfcn.h>

#include <QByteArray>
#include <forward_list>
#include <mutex>

namespace norva::sharing {

namespace {

constexpr const char* kLibrary = "libmosquitto.so.1";

struct Loader {
  std::mutex mutex;
  QByteArray name = kLibrary;
  const MosquittoApi* api = nullptr;
  // Every table handed out, kept for the process's life: a link's thread may outlive its link
  // and still call through its table after the tests have switched libraries.
  std::forward_list<MosquittoApi> tables;
};

Loader& loader() {
  static Loader instance;
  return instance;
}

template <typename F>
bool resolve(void* handle, const char* symbol, F& out, QString* missing) {
  out = reinterpret_cast<F>(::dlsym(handle, symbol));
  if (!out && missing->isEmpty()) *missing = QString::fromLatin1(symbol);
  return out != nullptr;
}

// Loads `name` and takes every function from it; nullptr and the reason otherwise.
const MosquittoApi* load(Loader& l, QString* reason) {
  const QString library = QString::fromLocal8Bit(l.name);
  // RTLD_NOW: a library that cannot be bound fails here, not in the middle of a connection.
  void* handle = ::dlopen(l.name.constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = ::dlerror();
    const QString detail = error ? QString::fromLocal8Bit(error) : QString();
    // The library itself is missing; not one of those it needs (libssl…), nor a broken one.
    if (detail.isEmpty() || (detail.startsWith(library + QLatin1Char(':')) &&
                             detail.contains(QLatin1String("No such file")))) {
      *reason = QStringLiteral("bibliothèque %1 introuvable").arg(library);
    } else {
      *reason = QStringLiteral("bibliothèque %1 inutilisable (%2)").arg(library, detail);
    }
    return nullptr;
  }
  MosquittoApi api{};
  QString missing;
  bool ok = true;
  ok &= resolve(handle, "mosquitto_lib_init", api.lib_init, &missing);
  ok &= resolve(handle, "mosquitto_new", api.create, &missing);
  ok &= resolve(handle, "mosquitto_destroy", api.destroy, &missing);
  ok &= resolve(handle, "mosquitto_threaded_set", api.threaded_set, &missing);
  ok &= resolve(handle, "mosquitto_max_inflight_messages_set", api.max_inflight_messages_set,
                &missing);
  ok &= resolve(handle, "mosquitto_int_option", api.int_option, &missing);
  ok &= resolve(handle, "mosquitto_connect_callback_set", api.connect_callback_set, &missing);
  ok &= resolve(handle, "mosquitto_publish_v5_callback_set", api.publish_v5_callback_set, &missing);
  ok &= resolve(handle, "mosquitto_message_callback_set", api.message_callback_set, &missing);
  ok &= resolve(handle, "mosquitto_subscribe_callback_set", api.subscribe_callback_set, &missing);
  ok &= resolve(handle, "mosquitto_disconnect_v5_callback_set", api.disconnect_v5_callback_set,
                &missing);
  ok &= resolve(handle, "mosquitto_username_pw_set", api.username_pw_set, &missing);
  ok &= resolve(handle, "mosquitto_will_set", api.will_set, &missing);
  ok &= resolve(handle, "mosquitto_tls_set", api.tls_set, &missing);
  ok &= resolve(handle, "mosquitto_connect", api.connect, &missing);
  ok &= resolve(handle, "mosquitto_connect_bind_v5", api.connect_v5, &missing);
  ok &= resolve(handle, "mosquitto_disconnect", api.disconnect, &missing);
  ok &= resolve(handle, "mosquitto_property_add_int32", api.property_add_int32, &missing);
  ok &= resolve(handle, "mosquitto_property_free_all", api.property_free_all, &missing);
  ok &= resolve(handle, "mosquitto_loop", api.loop, &missing);
  ok &= resolve(handle, "mosquitto_subscribe", api.subscribe, &missing);
  ok &= resolve(handle, "mosquitto_publish", api.publish, &missing);
  ok &= resolve(handle, "mosquitto_strerror", api.strerror, &missing);
  if (!ok) {
    ::dlclose(handle);
    *reason = QStringLiteral("fonction %1 absente de la bibliothèque %2").arg(missing, library);
    return nullptr;
  }
  api.lib_init();
  l.tables.push_front(api);
  return &l.tables.front();
}

}  // namespace

const MosquittoApi* mosquittoApi(QString* reason) {
  Loader& l = loader();
  std::lock_guard lock(l.mutex);
  if (!l.api) {
    QString why;
    l.api = load(l, &why);
    if (!l.api && reason) *reason = why;
  }
  return l.api;
}

void setMosquittoLibrary(const QString& name) {
  Loader& l = loader();
  std::lock_guard lock(l.mutex);
  l.name = name.isEmpty() ? QByteArray(kLibrary) : name.toLocal8Bit();
  l.api = nullptr;
}

}  // namespace norva::sharing
