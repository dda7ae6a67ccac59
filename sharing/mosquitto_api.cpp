// SPDX-License-Identifier: GPL-3.0-or-later
#include "sharing/mosquitto_api.h"

#include <QByteArray>
#include <forward_list>
#include <mutex>

#include "platform/library_loader.h"

namespace norva::sharing {

namespace {

// Loads the MQTT library at run time and fills a table of function pointers through which callers
// reach it. mosquittoApi() returns the current table or has load() build one;
// setMosquittoLibrary() changes the name and clears the current pointer, so that the next call
// loads again. Both work on the single Loader and hold its mutex while they touch its fields;
// load() relies on its caller holding it.
constexpr const char* kLibrary = "libmosquitto.so.1";

struct Loader {
  std::mutex mutex;
  QByteArray name = kLibrary;
  // Points into `tables`; null before the first load, after a failed one and after a change of
  // library.
  const MosquittoApi* api = nullptr;
  // Every table handed out, kept for the process's life: a link's thread may outlive its link
  // and still call through its table after the tests have switched libraries.
  std::forward_list<MosquittoApi> tables;
};

Loader& loader() {
  // A local static is built once even when several threads arrive together, so the mutex exists
  // before anyone locks it.
  static Loader instance;
  return instance;
}

// Each member of MosquittoApi and the library's function it holds, in one list.
#define NORVA_MOSQUITTO_FUNCTIONS(X)                                  \
  X(lib_init, mosquitto_lib_init)                                     \
  X(create, mosquitto_new)                                            \
  X(destroy, mosquitto_destroy)                                       \
  X(threaded_set, mosquitto_threaded_set)                             \
  X(max_inflight_messages_set, mosquitto_max_inflight_messages_set)   \
  X(int_option, mosquitto_int_option)                                 \
  X(connect_callback_set, mosquitto_connect_callback_set)             \
  X(publish_v5_callback_set, mosquitto_publish_v5_callback_set)       \
  X(message_callback_set, mosquitto_message_callback_set)             \
  X(subscribe_callback_set, mosquitto_subscribe_callback_set)         \
  X(disconnect_v5_callback_set, mosquitto_disconnect_v5_callback_set) \
  X(username_pw_set, mosquitto_username_pw_set)                       \
  X(will_set, mosquitto_will_set)                                     \
  X(tls_set, mosquitto_tls_set)                                       \
  X(connect, mosquitto_connect)                                       \
  X(connect_v5, mosquitto_connect_bind_v5)                            \
  X(disconnect, mosquitto_disconnect)                                 \
  X(property_add_int32, mosquitto_property_add_int32)                 \
  X(property_free_all, mosquitto_property_free_all)                   \
  X(loop, mosquitto_loop)                                             \
  X(subscribe, mosquitto_subscribe)                                   \
  X(publish, mosquitto_publish)                                       \
  X(strerror, mosquitto_strerror)

// Loads `name` and takes every function from it; nullptr and the reason otherwise.
const MosquittoApi* load(Loader& l, QString* reason) {
  const QString library = QString::fromLocal8Bit(l.name);
#define NORVA_SYMBOL_NAME(field, symbol) #symbol,
  // The same macro list gives the names here and the assignments below, so positions match:
  // addresses[0] goes to lib_init, addresses[1] to create. A new entry needs a member in
  // MosquittoApi and a line in the list, nothing here.
  const platform::LoadedSymbols loaded =
      platform::loadLibrary(library, {NORVA_MOSQUITTO_FUNCTIONS(NORVA_SYMBOL_NAME)});
#undef NORVA_SYMBOL_NAME
  if (loaded.failure) {
    switch (loaded.failure->kind) {
      case platform::LibraryFailure::Kind::Missing:
        *reason = QStringLiteral("bibliothèque %1 introuvable").arg(library);
        break;
      case platform::LibraryFailure::Kind::Unusable:
        *reason = QStringLiteral("bibliothèque %1 inutilisable (%2)")
                      .arg(library, loaded.failure->detail);
        break;
      case platform::LibraryFailure::Kind::SymbolMissing:
        *reason = QStringLiteral("fonction %1 absente de la bibliothèque %2")
                      .arg(loaded.failure->detail, library);
        break;
    }
    // No table has been added yet, so a failure leaves the Loader unchanged.
    return nullptr;
  }
  MosquittoApi api{};
  std::size_t next = 0;
#define NORVA_TAKE(field, symbol) \
  api.field = reinterpret_cast<decltype(api.field)>(loaded.addresses[next++]);
  NORVA_MOSQUITTO_FUNCTIONS(NORVA_TAKE)
#undef NORVA_TAKE
  api.lib_init();
  // A forward_list never moves its nodes, so pointers handed out earlier survive this insertion; a
  // vector could relocate them.
  l.tables.push_front(api);
  return &l.tables.front();
}

}  // namespace

const MosquittoApi* mosquittoApi(QString* reason) {
  Loader& l = loader();
  std::lock_guard lock(l.mutex);
  if (!l.api) {
    // load() writes the reason without testing its pointer, so it gets a local string even when
    // the caller passed null.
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
  // Clears only the pointer: the old table stays in `tables`, and the next call loads again even
  // if the name is the same.
  l.api = nullptr;
}

}  // namespace norva::sharing
