// SPDX-License-Identifier: GPL-3.0-or-later
#include "sharing/mqtt_reasons.h"

#include <mosquitto.h>

#include "platform/errors.h"

namespace norva::sharing {

namespace {

// Turns the numbers that MQTT and libmosquitto give for a failure into French sentences to show
// the user. The codes are split over four constant tables, one per situation, because the same
// number can need another sentence: 0x87 concerns a publication in one table and the access to the
// server in another. The public functions each search their own table through the shared lookup
// and fall back to a sentence that carries the bare number. Nothing here keeps state, and success
// is not recognised: the caller must have ruled it out before asking for a reason.
struct Text {
  int code;
  // Points to a string literal, so it stays valid for the whole run; the accents come out right
  // only through QString::fromUtf8.
  const char* text;  // UTF-8
};

// Looks `code` up in `table`; nullptr when it is not there.
template <size_t N>
const char* find(const Text (&table)[N], int code) {
  // The array is taken by reference, so its length N is deduced and the tables need no end marker.
  // The first match wins: a code entered twice would only ever show its first text.
  for (const Text& t : table)
    if (t.code == code) return t.text;
  return nullptr;
}

// CONNACK codes: 1 to 5 are MQTT 3.1.1's, 128 and above MQTT 5's. Mosquitto answers "not
// authorised" (5) to a wrong password as well.
constexpr Text kRefusals[] = {
    {1, "version du protocole refusée"},
    {2, "identifiant de client refusé"},
    {3, "service indisponible"},
    {4, "nom d'utilisateur ou mot de passe refusé"},
    {5, "nom d'utilisateur ou mot de passe refusé"},
    {132, "version du protocole refusée"},
    {133, "identifiant de client refusé"},
    {134, "nom d'utilisateur ou mot de passe refusé"},
    {135, "nom d'utilisateur ou mot de passe refusé"},
    {136, "service indisponible"},
    {137, "service indisponible"},
    {138, "poste banni par le serveur"},
};

// PUBACK reason codes of a message the broker did not take.
constexpr Text kPublishRefusals[] = {
    {0x80, "publication refusée par le serveur"},
    {0x83, "publication refusée par le serveur"},
    {0x87, "publication non autorisée pour cet utilisateur"},
    {0x90, "sujet refusé par le serveur"},
    {0x91, "identifiant de message déjà utilisé"},
    {0x97, "quota dépassé"},
    {0x99, "message refusé par le serveur"},
};

// DISCONNECT reason codes a broker sends.
constexpr Text kDisconnects[] = {
    {0x80, "connexion fermée par le serveur"},
    {0x81, "réponse incompréhensible"},
    {0x82, "réponse incompréhensible"},
    {0x83, "connexion fermée par le serveur"},
    {0x87, "accès refusé par le serveur"},
    {0x89, "serveur occupé"},
    {0x8B, "arrêt du serveur"},
    {0x8D, "délai de maintien de la connexion dépassé"},
    // Cloned PCs with one identity: each connection takes the other's session.
    {0x8E,
     "un autre ordinateur utilise la même identité que ce poste et a pris sa place ; ce poste ne "
     "s'y reconnecte plus"},
    {0x8F, "abonnement refusé par le serveur"},
    {0x90, "sujet refusé par le serveur"},
    {0x93, "trop de messages en attente"},
    {0x94, "sujet refusé par le serveur"},
    {0x95, "message trop grand"},
    {0x96, "trop de messages envoyés"},
    {0x97, "quota dépassé"},
    {0x98, "connexion fermée par l'administrateur du serveur"},
    {0x99, "message refusé par le serveur"},
    {0x9A, "messages conservés refusés par le serveur"},
    {0x9B, "qualité de service refusée par le serveur"},
    {0x9C, "le serveur renvoie vers un autre serveur"},
    {0x9D, "le serveur renvoie vers un autre serveur"},
    {0x9E, "abonnements partagés refusés par le serveur"},
    {0x9F, "trop de connexions"},
    {0xA0, "durée de connexion dépassée"},
    {0xA1, "abonnement refusé par le serveur"},
    {0xA2, "abonnement refusé par le serveur"},
};

// Uses the library's own constants, so the entries follow the values in mosquitto.h.
// MOSQ_ERR_ERRNO has no entry because mqttReason() answers it from errno before looking here.
constexpr Text kResults[] = {
    {MOSQ_ERR_EAI, "nom de serveur inconnu"},
    {MOSQ_ERR_LOOKUP, "nom de serveur inconnu"},
    {MOSQ_ERR_TLS, "échec de la connexion chiffrée (TLS)"},
    {MOSQ_ERR_TLS_HANDSHAKE, "échec de la connexion chiffrée (TLS)"},
    {MOSQ_ERR_CONN_LOST, "connexion perdue"},
    {MOSQ_ERR_NO_CONN, "connexion perdue"},
    {MOSQ_ERR_KEEPALIVE, "le serveur ne répond plus"},
    {MOSQ_ERR_CONN_REFUSED, "connexion refusée par le serveur"},
    {MOSQ_ERR_AUTH, "nom d'utilisateur ou mot de passe refusé"},
    {MOSQ_ERR_NOT_SUPPORTED, "chiffrement TLS non disponible"},
    // What a TLS port answers to plain MQTT, or a server that is not a broker.
    {MOSQ_ERR_PROTOCOL, "réponse incompréhensible (le serveur attend-il TLS ?)"},
    {MOSQ_ERR_MALFORMED_PACKET, "réponse incompréhensible (le serveur attend-il TLS ?)"},
    {MOSQ_ERR_MALFORMED_UTF8, "réponse incompréhensible (le serveur attend-il TLS ?)"},
    {MOSQ_ERR_DUPLICATE_PROPERTY, "réponse incompréhensible (le serveur attend-il TLS ?)"},
    {MOSQ_ERR_NOMEM, "mémoire insuffisante"},
    {MOSQ_ERR_INVAL, "réglages refusés par la bibliothèque MQTT"},
    {MOSQ_ERR_OVERSIZE_PACKET, "message trop grand"},
    {MOSQ_ERR_PAYLOAD_SIZE, "message trop grand"},
    {MOSQ_ERR_TIMEOUT, "délai de connexion dépassé"},
    {MOSQ_ERR_OCSP, "certificat du serveur révoqué ou invérifiable"},
    {MOSQ_ERR_ADMINISTRATIVE_ACTION, "connexion fermée par l'administrateur du serveur"},
};

}  // namespace

// Both protocol generations share one table since their ranges do not meet: 4 and 134 give the
// same sentence about the user name or password. A code without an entry, such as 139, gives
// "connexion refusée (code 139)".
QString mqttRefusalReason(int code) {
  if (const char* text = find(kRefusals, code)) return QString::fromUtf8(text);
  return QStringLiteral("connexion refusée (code %1)").arg(code);
}

// The fallback prints the code in decimal while the table is written in hexadecimal: 0x92 has no
// entry and shows as "code 146".
QString mqttPublishRefusalReason(int code) {
  if (const char* text = find(kPublishRefusals, code)) return QString::fromUtf8(text);
  return QStringLiteral("publication refusée par le serveur (code %1)").arg(code);
}

// The code need not come from the broker: run() in the session sets 0x8E itself after several
// short-lived connections in a row, and relies on this table for the sentence about the other
// computer.
QString mqttDisconnectReason(int code) {
  if (const char* text = find(kDisconnects, code)) return QString::fromUtf8(text);
  return QStringLiteral("connexion fermée par le serveur (code %1)").arg(code);
}

QString mqttReason(int rc, int err) {
  // This result only says that a system call failed; the cause is in errno. The caller must save
  // errno right after the library call, as a later call may overwrite it. For the other results
  // `err` is ignored.
  if (rc == MOSQ_ERR_ERRNO) {
    return connectionErrorReason(err);
  }
  if (const char* text = find(kResults, rc)) return QString::fromUtf8(text);
  // libmosquitto's own texts are English: the code only.
  return QStringLiteral("erreur de la bibliothèque MQTT (code %1)").arg(rc);
}

}  // namespace norva::sharing
