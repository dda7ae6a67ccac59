// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>
#include <mosquitto.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <mutex>
#include <vector>

#include "common/recording_ui.h"  // readable Qt strings in failures

namespace norva::test {

// The mosquitto broker, or an empty text when it is not installed.
inline QString mosquittoBinary() {
  // The fixed paths come first because /usr/sbin is often missing from an ordinary user's PATH,
  // the only place findExecutable looks.
  for (const QString& path :
       {QStringLiteral("/usr/sbin/mosquitto"), QStringLiteral("/usr/bin/mosquitto")})
    if (QFile::exists(path)) return path;
  return QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
}

inline quint16 freeLoopbackPort() {
  // Port 0 lets the system pick a free port. The probe closes on return so that the broker can
  // bind the same number; nothing holds the port in between.
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// Runs a command to its end; true when it succeeded.
inline bool runTool(const QString& program, const QStringList& args, const QString& dir) {
  QProcess p;
  p.setWorkingDirectory(dir);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  // The exit code means something only after a normal exit, hence the order of the tests. A
  // program that does not start, or runs longer than 30 s, also counts as failed.
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A real mosquitto on loopback ports of its own, with its configuration and persistence in a
// temporary folder; stopped with the test.
class Broker {
 public:
  // `password` and `acl` are read only when `user` is set; without a user the broker lets everyone
  // in.
  struct Options {
    bool tls = false;  // a second listener with TLS, certificate for "localhost"
    QString user;      // when set, only this user with `password` is let in
    QString password;
    QString acl{};  // when set, the broker's access control list (acl_file), as written there
  };

  Broker() : Broker(Options()) {}
  // Writes everything the broker needs but does not run it. Each early return leaves ready_ false,
  // which missing() turns into a reason, so ask missing() before start().
  explicit Broker(Options options) : options_(std::move(options)) {
    binary_ = mosquittoBinary();
    if (binary_.isEmpty() || !dir_.isValid()) return;
    port = freeLoopbackPort();
    if (options_.tls) {
      tlsPort = freeLoopbackPort();
      if (!makeCertificates()) return;
    }
    QString conf;
    // One set of access rules for the whole broker: the user and the list below hold on the plain
    // and the TLS listener alike.
    conf += QStringLiteral("per_listener_settings false\n");
    conf += QStringLiteral("persistence true\npersistence_location %1/\n").arg(dir_.path());
    conf += QStringLiteral("log_dest none\n");
    // Started by root, mosquitto would become the user "mosquitto", who cannot reach the test's
    // private folder; it stays the user who started it.
    if (::geteuid() == 0) conf += QStringLiteral("user root\n");
    // Messages for a persistent session that is away wait in the broker; past this limit it would
    // drop them.
    conf += QStringLiteral("max_queued_messages 100000\n");
    if (!options_.user.isEmpty()) {
      const QString passwd = dir_.filePath(QStringLiteral("passwd"));
      // -c creates the file and -b takes the password from the command line, so the tool never
      // prompts.
      if (!runTool(QStringLiteral("mosquitto_passwd"),
                   {QStringLiteral("-b"), QStringLiteral("-c"), passwd, options_.user,
                    options_.password},
                   dir_.path()))
        return;
      conf += QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(passwd);
      if (!options_.acl.isEmpty()) {
        const QString acl = dir_.filePath(QStringLiteral("acl"));
        QFile aclFile(acl);
        if (!aclFile.open(QIODevice::WriteOnly)) return;
        aclFile.write(options_.acl.toUtf8());
        aclFile.close();
        conf += QStringLiteral("acl_file %1\n").arg(acl);
      }
    } else {
      conf += QStringLiteral("allow_anonymous true\n");
    }
    conf += QStringLiteral("listener %1 127.0.0.1\n").arg(port);
    if (options_.tls) {
      // The certificate lines apply to the listener declared just before them, so they must follow
      // this one and the plain listener must come first.
      conf += QStringLiteral("listener %1 127.0.0.1\n").arg(tlsPort);
      conf += QStringLiteral("cafile %1\ncertfile %2\nkeyfile %3\n")
                  .arg(caFile(), dir_.filePath(QStringLiteral("server.pem")),
                       dir_.filePath(QStringLiteral("server.key")));
    }
    QFile f(dir_.filePath(QStringLiteral("mosquitto.conf")));
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(conf.toUtf8());
    f.close();
    ready_ = true;
  }

  // Stops the broker while dir_ still exists, since it saves its state there.
  ~Broker() { stop(); }

  // Why the tests cannot run, or empty.
  QString missing() const {
    if (binary_.isEmpty()) return QStringLiteral("the mosquitto broker is not installed");
    if (!ready_)
      return QStringLiteral(
          "the broker's configuration could not be made (openssl, mosquitto_passwd)");
    return {};
  }

  // Can be called again after stop(): ports, configuration and persistence folder stay the same,
  // so saved sessions come back.
  bool start() {
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(binary_,
                   {QStringLiteral("-c"), dir_.filePath(QStringLiteral("mosquitto.conf"))});
    if (!process_.waitForStarted(10000)) return false;
    // A started process may not be listening yet, so the plain port is tried until it accepts.
    // With refusals coming at once, 200 tries 25 ms apart give about 5 s.
    for (int i = 0; i < 200; ++i) {
      QTcpSocket probe;
      probe.connectToHost(QHostAddress::LocalHost, port);
      if (probe.waitForConnected(100)) return true;
      QThread::msleep(25);
    }
    return false;
  }

  // A clean stop (SIGTERM): the broker saves its sessions and queued messages first.
  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    // A killed broker does not save its state, so this is only the last resort after 10 s.
    if (!process_.waitForFinished(10000)) process_.kill();
    process_.waitForFinished(5000);
  }

  QString caFile() const { return dir_.filePath(QStringLiteral("ca.pem")); }
  QString path(const QString& name) const { return dir_.filePath(name); }

  quint16 port = 0;
  quint16 tlsPort = 0;

 private:
  // Makes a CA, then a server key with its request, then the certificate signed by that CA. Each
  // step reads files of the one before, and && stops at the first failure. -nodes leaves the keys
  // without a passphrase, which nobody could type here.
  bool makeCertificates() {
    const QString d = dir_.path();
    const QString openssl = QStringLiteral("openssl");
    auto f = [&](const char* name) { return dir_.filePath(QString::fromLatin1(name)); };
    // The name goes in through an extension file at signing. It covers "localhost" only, so a
    // client that checks names must not connect to 127.0.0.1.
    QFile ext(f("san.ext"));
    if (!ext.open(QIODevice::WriteOnly)) return false;
    ext.write("subjectAltName=DNS:localhost\n");
    ext.close();
    return runTool(openssl,
                   {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                    "/CN=Norva test CA", "-keyout", f("ca.key"), "-out", f("ca.pem")},
                   d) &&
           runTool(openssl,
                   {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
                    f("server.key"), "-out", f("server.csr")},
                   d) &&
           runTool(
               openssl,
               {"x509", "-req", "-in", f("server.csr"), "-CA", f("ca.pem"), "-CAkey", f("ca.key"),
                "-CAcreateserial", "-days", "2", "-extfile", f("san.ext"), "-out", f("server.pem")},
               d);
  }

  Options options_;
  QString binary_;
  QTemporaryDir dir_;
  QProcess process_;
  bool ready_ = false;
};

// An independent MQTT client for the tests (libmosquitto with its own thread): subscribes with a
// persistent session and records every message, or publishes raw payloads.
class TestClient {
 public:
  struct Message {
    QByteArray topic;
    QByteArray payload;
    // Set when the broker delivers a stored message to a new subscription, not for one passed on
    // live.
    bool retained;
  };

  TestClient(const QString& id, quint16 port, const QString& subscription = {}) {
    mosquitto_lib_init();
    id_ = id.toUtf8();
    subscription_ = subscription.toUtf8();
    // false asks for a session that outlives the connection: a later client with the same id
    // receives what was queued meanwhile.
    mosq_ = mosquitto_new(id_.constData(), false, this);
    mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
    mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* obj, int rc) {
      auto* self = static_cast<TestClient*>(obj);
      // Subscribing here repeats it after every reconnection. The callbacks run on the library's
      // thread, hence the lock around the shared fields.
      if (rc == 0 && !self->subscription_.isEmpty())
        mosquitto_subscribe(m, nullptr, self->subscription_.constData(), 1);
      std::lock_guard lock(self->mutex_);
      if (rc == 0) ++self->connects_;
    });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* obj, int, int, const int*) {
      auto* self = static_cast<TestClient*>(obj);
      std::lock_guard lock(self->mutex_);
      ++self->subscribed_;
    });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* obj, const mosquitto_message* m) {
      auto* self = static_cast<TestClient*>(obj);
      std::lock_guard lock(self->mutex_);
      // Copied because the library frees the message after the callback. The explicit length keeps
      // payloads with zero bytes whole.
      self->messages_.push_back({QByteArray(m->topic),
                                 QByteArray(static_cast<const char*>(m->payload), m->payloadlen),
                                 m->retain});
    });
    mosquitto_connect(mosq_, "127.0.0.1", port, 30);
    mosquitto_loop_start(mosq_);
  }

  ~TestClient() {
    // The disconnect must come first: loop_stop without force waits for the thread, which ends
    // only once the client has disconnected.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }

  // True from the first acknowledged subscription on, even if the connection drops later. Wait for
  // it before publishing what this client should see.
  bool subscribed() {
    std::lock_guard lock(mutex_);
    return subscribed_ > 0;
  }
  std::vector<Message> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // Payloads received on one topic, in order.
  QList<QByteArray> payloads(const QByteArray& topic) {
    QList<QByteArray> out;
    // Works on the copy from messages(), which takes the lock itself; locking here too would
    // deadlock.
    for (const Message& m : messages())
      if (m.topic == topic) out.append(m.payload);
    return out;
  }
  void publish(const QByteArray& topic, const QByteArray& payload, bool retain = false) {
    // QoS 1: the call returns without waiting for the broker's acknowledgement, and a message may
    // arrive more than once.
    mosquitto_publish(mosq_, nullptr, topic.constData(), int(payload.size()), payload.constData(),
                      1, retain);
  }

 private:
  QByteArray id_;
  QByteArray subscription_;
  mosquitto* mosq_ = nullptr;
  // Guards the three fields below. id_ and subscription_ need no lock, being set before the thread
  // starts and not changed after.
  std::mutex mutex_;
  std::vector<Message> messages_;
  int connects_ = 0;
  int subscribed_ = 0;
};

}  // namespace norva::test
