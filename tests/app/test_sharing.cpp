// SPDX-License-Identifier: GPL-3.0-or-later
// Sharing through the main window: the station with the counter as server, a station without one
// as client. Loopback only, on ports the system chooses.
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include "platform/station.h"
#include "sharing/beacon.h"
#include "sharing/client_list.h"
#include "sharing/mqtt_settings.h"
#include "sharing/sharing_client.h"
#include "sharing/sharing_server.h"
#include "window_fixture.h"

namespace norva::test {
namespace {

// Runs the event loop until a full line is there, then returns it with its line ending. On a
// timeout it returns whatever has come, possibly nothing, so the caller's comparison fails instead
// of the test hanging.
QByteArray readLine(QTcpSocket& socket, int timeoutMs = 3000) {
  waitFor([&] { return socket.canReadLine(); }, timeoutMs);
  return socket.readLine();
}

// A station that has its own counter and can therefore share it. The device and its port are
// declared before the window starts, so that the station finds them then.
class ServerStationTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    counter = device("sim:a");
    declarePorts({"sim:a"});
    startWindow();
  }

  std::shared_ptr<counter::SimulatedCounter> counter;
};

// Activates sharing from the menu and checks what follows: the server, the menu entries, the
// station's name and address, and the beacon as it really goes out on the network.
TEST_F(ServerStationTest, ActivationShowsTheStationAndStartsTheBeacon) {
  QUdpSocket beaconReceiver;
  ASSERT_TRUE(beaconReceiver.bind(QHostAddress::LocalHost, 0));
  // The beacon is pointed at the port the system gave the receiver. This comes before the
  // activation so that the first beacon already goes there.
  auto endpoints = sharing::endpoints();
  endpoints.beaconPort = beaconReceiver.localPort();
  sharing::setEndpoints(endpoints);

  form->Activation1->trigger();
  EXPECT_TRUE(form->station.hub().server().active());
  EXPECT_FALSE(form->Activation1->isEnabled());
  EXPECT_TRUE(form->Dsactivation1->isEnabled());
  EXPECT_TRUE(form->station.relayEnabled());
  EXPECT_EQ(form->Label4->text(), platform::GetLocalComputerName() + QStringLiteral("\n\r(") +
                                      platform::GetLocalIPAddress() + QStringLiteral(")"));
  EXPECT_TRUE(form->station.hub().beaconTimer().isActive());
  // The interval is checked as a number and the timer fired by hand, which spares the test a wait
  // of two seconds.
  EXPECT_EQ(form->station.hub().beaconTimer().interval(), 2000);
  fire(form->station.hub().beaconTimer());
  ASSERT_TRUE(waitFor([&] { return beaconReceiver.hasPendingDatagrams(); }));
  // Sized to the waiting datagram, so extra bytes in the beacon would show up in the comparison
  // rather than be cut off.
  QByteArray datagram(int(beaconReceiver.pendingDatagramSize()), '\0');
  beaconReceiver.readDatagram(datagram.data(), datagram.size());
  EXPECT_EQ(datagram, QByteArray("OK?"));
}

// A station with its own counter follows another through the broker, then follows no more:
// « Lancer » and « Communication » come back without a restart, and a reading that comes after
// the followed series stopped does not say it runs again.
TEST_F(ServerStationTest, AFollowerThatStopsFollowingCanCountAgain) {
  // The states and readings are handed to the station directly, as if the broker had delivered
  // them, so the test needs no broker.
  form->station.onMqttState(QByteArray("acquisition en cours"));
  EXPECT_EQ(form->Label5->text(), QStringLiteral("Acqusition en cours"));
  EXPECT_TRUE(form->GroupBox4->isEnabled());
  EXPECT_FALSE(form->Button2->isEnabled());
  form->station.onMqttState(QByteArray("acquisition arrêtée"));
  EXPECT_FALSE(form->GroupBox4->isEnabled());
  // A late reading still goes into the table, but the information line keeps saying that the
  // acquisition stopped.
  form->station.onMqttReading("35\t4");
  EXPECT_EQ(form->Label5->text(), QStringLiteral("Arrêt de l'acquisition"));
  EXPECT_FALSE(form->GroupBox4->isEnabled());
  EXPECT_EQ(tableLines().last(), QStringLiteral("35\t4"));
  // « Suivre un poste » unticked in the broker's dialog: the link goes.
  form->startMqtt(sharing::MqttSettings{});
  EXPECT_TRUE(form->GroupBox4->isEnabled());
  EXPECT_TRUE(form->Button2->isEnabled());
  EXPECT_TRUE(form->ScrollBar1->isEnabled());
  form->Button2->click();
  // Controls that look enabled are not enough: the click has to start the station's own series,
  // seen by its running timer.
  EXPECT_TRUE(form->station.series().timer().isActive());
  EXPECT_TRUE(form->Button3->isEnabled());
}

// Another server takes a port first and the station is told to use the same one, so listening
// fails. The user sees one message, and the menu stays as before so that activation can be tried
// again.
TEST_F(ServerStationTest, PortAlreadyTakenTellsToRestart) {
  QTcpServer other;
  ASSERT_TRUE(other.listen(QHostAddress::AnyIPv4, 0));
  auto endpoints = sharing::endpoints();
  endpoints.tcpPort = other.serverPort();
  sharing::setEndpoints(endpoints);
  form->Activation1->trigger();
  EXPECT_EQ(ui.messages,
            QStringList{"Redémarrer :Could not bind socket. Address and port are already in use."});
  EXPECT_FALSE(form->station.hub().server().active());
  EXPECT_TRUE(form->Activation1->isEnabled());
  EXPECT_FALSE(form->Dsactivation1->isEnabled());
  // No beacon after a failed activation: it would invite clients to a station that cannot answer
  // them.
  EXPECT_FALSE(form->station.hub().beaconTimer().isActive());
  EXPECT_TRUE(form->Label4->text().isEmpty());
  EXPECT_TRUE(form->station.relayEnabled());  // set whatever happened
}

// Fires the count timer by hand to step through the texts: nothing while the server is inactive, a
// sentence of its own for no client, then the number.
TEST_F(ServerStationTest, ClientCountInTheInformationLine) {
  fire(form->station.hub().countTimer());
  EXPECT_EQ(form->Label5->text(), QStringLiteral("Informations"));  // server inactive
  form->Activation1->trigger();
  fire(form->station.hub().countTimer());
  EXPECT_EQ(form->Label5->text(), QStringLiteral("Aucun poste \"client\" connecté"));
  auto a = connectClient();
  auto b = connectClient();
  fire(form->station.hub().countTimer());
  EXPECT_EQ(form->Label5->text(), QStringLiteral("2 poste(s) \"client\" connecté(s)"));
  // A line from a client refreshes the count at once.
  b.reset();
  // The server learns of the departure through the event loop. Without this wait the line sent
  // next could still be counted with two clients.
  ASSERT_TRUE(waitFor([&] { return form->station.hub().clients().count() == 1; }));
  a->write("hello\r\n");
  EXPECT_EQ(readLine(*a), QByteArray("ARR-\r\n"));
  ASSERT_TRUE(waitFor([&] { return form->Label5->text().startsWith(QLatin1Char('1')); }));
  EXPECT_EQ(form->Label5->text(), QStringLiteral("1 poste(s) \"client\" connecté(s)"));
}

// The count timer runs when there is a change to show and stops afterwards. The waits allow three
// seconds, but the real limit is the clock check: a tick of one second and half a second of
// margin.
TEST_F(ServerStationTest, CountLineFollowsChangesWithinASecondAndIdlesOtherwise) {
  QElapsedTimer clock;
  form->Activation1->trigger();
  clock.start();
  ASSERT_TRUE(
      waitFor([&] { return form->Label5->text().startsWith(QStringLiteral("Aucun")); }, 3000));
  EXPECT_LE(clock.elapsed(), 1500);
  // Nothing changes: no tick is due.
  EXPECT_FALSE(form->station.hub().countTimer().isActive());

  // Shared by the two cases below: the first fills it and the second disconnects it, so their
  // order matters.
  std::unique_ptr<QTcpSocket> client;
  const struct {
    const char* what;
    std::function<void()> change;
    QString shown;
  } cases[] = {
      {"a client connects", [&] { client = connectClient(); },
       QStringLiteral("1 poste(s) \"client\" connecté(s)")},
      {"the client leaves",
       [&] {
         client->disconnectFromHost();
         // Waits until the server has dropped the client, so that the clock started afterwards
         // measures the refresh of the line alone.
         ASSERT_TRUE(waitFor([&] { return form->station.hub().clients().count() == 0; }));
       },
       QStringLiteral("Aucun poste \"client\" connecté")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    clock.restart();
    ASSERT_TRUE(waitFor([&] { return form->Label5->text() == c.shown; }, 3000))
        << form->Label5->text().toStdString();
    EXPECT_LE(clock.elapsed(), 1500);
    // Once the new count is shown the timer has to be idle again, not ticking on for nothing.
    EXPECT_FALSE(form->station.hub().countTimer().isActive());
  }

  // Inactive: the count no longer writes the line.
  form->Dsactivation1->trigger();
  EXPECT_EQ(form->Label5->text(), QStringLiteral("Informations"));
  // Longer than one tick of the count, so a timer still at work would have had time to overwrite
  // the line.
  pump(1200);
  EXPECT_EQ(form->Label5->text(), QStringLiteral("Informations"));
}

// Clients tell an announced stop from a lost connection by the notice, so it has to arrive before
// the link closes. Both clients are checked, and the station shows no box of its own.
TEST_F(ServerStationTest, DeactivationSendsTheStopNoticeBeforeClosing) {
  form->Activation1->trigger();
  auto a = connectClient();
  auto b = connectClient();
  form->Dsactivation1->trigger();
  for (auto* socket : {a.get(), b.get()}) {
    EXPECT_EQ(readLine(*socket), QByteArray("ARR-\r\n"));
    ASSERT_TRUE(waitFor([&] { return socket->state() == QAbstractSocket::UnconnectedState; }));
  }
  EXPECT_FALSE(form->station.hub().server().active());
  EXPECT_TRUE(form->Activation1->isEnabled());
  EXPECT_FALSE(form->Dsactivation1->isEnabled());
  EXPECT_EQ(form->Label5->text(), QStringLiteral("Informations"));
  EXPECT_TRUE(form->Label4->text().isEmpty());
  EXPECT_TRUE(ui.all.isEmpty());
}

TEST_F(ServerStationTest, DeactivationStopsTheBeaconAndActivationStartsItAgain) {
  QUdpSocket beaconReceiver;
  ASSERT_TRUE(beaconReceiver.bind(QHostAddress::LocalHost, 0));
  auto endpoints = sharing::endpoints();
  endpoints.beaconPort = beaconReceiver.localPort();
  sharing::setEndpoints(endpoints);
  // Shortened so that several beacons fit into the short waits below.
  form->station.hub().beaconTimer().setInterval(50);
  form->Activation1->trigger();
  ASSERT_TRUE(waitFor([&] { return beaconReceiver.hasPendingDatagrams(); }));
  form->Dsactivation1->trigger();
  // Client stations are no longer offered a station that would refuse them.
  EXPECT_FALSE(form->station.hub().beaconTimer().isActive());
  // Beacons sent before the stop may still be on their way. They are given time to arrive and are
  // then thrown away, so whatever comes in the next 300 ms was sent after it; at 50 ms a running
  // timer would send about six.
  pump(100);
  while (beaconReceiver.hasPendingDatagrams()) beaconReceiver.receiveDatagram();
  pump(300);
  EXPECT_FALSE(beaconReceiver.hasPendingDatagrams());
  form->Activation1->trigger();
  EXPECT_TRUE(form->station.hub().beaconTimer().isActive());
  EXPECT_TRUE(waitFor([&] { return beaconReceiver.hasPendingDatagrams(); }));
}

// A station with no counter, hearing a sharing station on loopback.
class ClientStationTest : public WindowTest {
 protected:
  // Starts the window without a counter, then opens a plain server that plays the sharing station.
  // The endpoints are set last because the server's port is known only once it listens.
  void SetUp() override {
    WindowTest::SetUp();
    device("sim:a", false);
    declarePorts({"sim:a"});
    startWindow();
    ASSERT_TRUE(form->station.follower().listener().active());
    // Drops what the start of the window showed, so that the tests can require that no box
    // appeared.
    ui.clear();
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    auto endpoints = sharing::endpoints();
    endpoints.tcpPort = server.serverPort();
    sharing::setEndpoints(endpoints);
  }

  // A beacon from `from` reaches the station's listener.
  void beaconFrom(const QString& from, const QByteArray& payload = "OK?") {
    // The station remembers the address a datagram came from, so the sender is bound to the
    // address under test. The whole 127 range is loopback, which lets one machine play several
    // stations.
    QUdpSocket sender;
    ASSERT_TRUE(sender.bind(QHostAddress(from), 0));
    sender.writeDatagram(payload, QHostAddress::LocalHost,
                         form->station.follower().listener().port());
    // Waits for the address, not for the datagram: if the station already holds this address, it
    // returns at once.
    ASSERT_TRUE(waitFor([&] { return form->station.serverAddress() == from; }));
  }

  // Connects through "Recherche partage" and returns the server side of the connection.
  QTcpSocket* search() {
    // Needs a beacon first, since the station connects to the address it heard. The returned
    // socket belongs to `server` and must not be deleted by the test; it is null when no
    // connection came, which callers check.
    form->Recherchepartage1->trigger();
    EXPECT_TRUE(waitFor([&] { return server.hasPendingConnections(); }));
    QTcpSocket* peer = server.nextPendingConnection();
    EXPECT_TRUE(peer != nullptr);
    if (peer) {
      // The client speaks first. Reading its greeting here also leaves the socket empty for the
      // test that follows.
      EXPECT_EQ(readLine(*peer), QByteArray("CON\r\n"));
    }
    return peer;
  }

  // Plays the sharing station by hand: the tests write the protocol's lines themselves and see
  // what the window makes of them.
  QTcpServer server;
};

// The menu entry appears with the first datagram. The payload does not matter, even an empty one
// counts, and the address kept is that of the latest sender, here 127.0.0.3.
TEST_F(ClientStationTest, AnyDatagramIsABeaconAndTheLastSenderWins) {
  EXPECT_FALSE(form->Recherchepartage1->isVisible());
  beaconFrom(QStringLiteral("127.0.0.1"));
  EXPECT_TRUE(form->Recherchepartage1->isVisible());
  beaconFrom(QStringLiteral("127.0.0.2"), QByteArray());
  beaconFrom(QStringLiteral("127.0.0.3"), "anything");
  EXPECT_EQ(form->station.serverAddress(), QStringLiteral("127.0.0.3"));
}

TEST_F(ClientStationTest, ReadingsFillTheTableUntilTheStopNotice) {
  beaconFrom(QStringLiteral("127.0.0.1"));
  QTcpSocket* peer = search();
  ASSERT_TRUE(peer);
  EXPECT_EQ(form->Label5->text(), QStringLiteral("Serveur trouvé"));
  EXPECT_FALSE(form->Recherchepartage1->isEnabled());
  // Two lines in one write, which the client has to separate. The second also holds a dash in its
  // data: cutting at the first dash alone leaves "1-3" whole.
  peer->write("DON-5\t2\r\nDON-10\t1-3\r\n");
  // The table starts with two lines, so two readings make four; mid(2) below skips those first
  // two.
  ASSERT_TRUE(waitFor([&] { return form->Memo->lineCount() == 4; }));
  EXPECT_EQ(tableLines().mid(2), (QStringList{"5\t2", "10\t1-3"}));
  EXPECT_EQ(form->Label5->text(), QStringLiteral("Acqusition en cours"));
  EXPECT_TRUE(form->GroupBox4->isEnabled());
  EXPECT_FALSE(form->Button2->isEnabled());
  peer->write("ARR-\r\n");
  ASSERT_TRUE(waitFor([&] { return !form->station.follower().client().busy(); }));
  EXPECT_EQ(form->Label5->text(),
            QStringLiteral("Arrêt de l'acquisition\n\rDéconnecté du serveur"));
  EXPECT_TRUE(form->Recherchepartage1->isEnabled());
  EXPECT_FALSE(form->GroupBox4->isEnabled());
  // The station closes the link itself on the stop notice; the test's side does nothing but wait.
  ASSERT_TRUE(waitFor([&] { return peer->state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_TRUE(ui.all.isEmpty());
  // A new search appends after the earlier readings.
  QTcpSocket* again = search();
  ASSERT_TRUE(again);
  // Ends in a bare newline, unlike the lines above, and has to be read all the same.
  again->write("DON-5\t7\n");
  ASSERT_TRUE(waitFor([&] { return form->Memo->lineCount() == 5; }));
  EXPECT_EQ(tableLines().last(), QStringLiteral("5\t7"));
  // Each of the followed station's acquisitions is a run of this table too.
  ASSERT_EQ(form->station.series().records().runs().size(), 2u);
  // Lines count from 0: two at the start, two readings at 2 and 3, so the second run begins at 4.
  EXPECT_EQ(form->station.series().records().runs()[1].firstLine, 4);
}

// A line without a dash and one with an unknown word before it are treated alike: they show that
// the link is alive and add nothing to the table.
TEST_F(ClientStationTest, OtherLinesSayConnected) {
  beaconFrom(QStringLiteral("127.0.0.1"));
  QTcpSocket* peer = search();
  ASSERT_TRUE(peer);
  for (const QByteArray& line : {QByteArray("no dash\r\n"), QByteArray("XYZ-1\r\n")}) {
    // Overwritten before each line so that the second case cannot pass on the text the first one
    // left.
    form->Label5->setText(QStringLiteral("x"));
    peer->write(line);
    ASSERT_TRUE(waitFor([&] { return form->Label5->text() == QStringLiteral("connecté"); }));
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_TRUE(form->GroupBox4->isEnabled());
  }
  EXPECT_EQ(form->Memo->lineCount(), 2);
}

// The beacon is heard but the port behind it no longer listens, so the attempt fails. The user
// gets one message and can search again.
TEST_F(ClientStationTest, RefusedConnectionSaysNotConnected) {
  server.close();  // nothing listens there any more
  beaconFrom(QStringLiteral("127.0.0.1"));
  form->Recherchepartage1->trigger();
  ASSERT_TRUE(waitFor([&] { return !ui.messages.isEmpty(); }));
  EXPECT_EQ(ui.messages, QStringList{"non connecté"});
  EXPECT_TRUE(form->Recherchepartage1->isEnabled());
  EXPECT_FALSE(form->station.follower().client().busy());
}

// The peer leaves without the stop notice, which makes it an error on screen rather than a normal
// end. The last search shows that the same client can connect again after it.
TEST_F(ClientStationTest, LostConnectionIsShownAndTheUserCanSearchAgain) {
  beaconFrom(QStringLiteral("127.0.0.1"));
  QTcpSocket* peer = search();
  ASSERT_TRUE(peer);
  peer->write("DON-5\t2\r\n");
  ASSERT_TRUE(waitFor([&] { return form->Memo->lineCount() == 3; }));
  peer->disconnectFromHost();
  ASSERT_TRUE(waitFor([&] { return !ui.errors.isEmpty(); }));
  EXPECT_EQ(ui.errors, QStringList{"Connection Closed Gracefully."});
  EXPECT_TRUE(form->Recherchepartage1->isEnabled());
  EXPECT_FALSE(form->station.follower().client().busy());
  EXPECT_TRUE(search() != nullptr);
}

// The line is longer than the client accepts, so it is refused as a whole. The error is shown, and
// the client ends the connection rather than reading on in the middle of a line.
TEST_F(ClientStationTest, TooLongLineIsShownAndTheConnectionClosed) {
  beaconFrom(QStringLiteral("127.0.0.1"));
  QTcpSocket* peer = search();
  ASSERT_TRUE(peer);
  peer->write(QByteArray(16385, 'x') + "\n");
  ASSERT_TRUE(waitFor([&] { return !ui.errors.isEmpty(); }));
  EXPECT_EQ(ui.errors, QStringList{"Max line length exceeded."});
  EXPECT_TRUE(form->Recherchepartage1->isEnabled());
  ASSERT_TRUE(waitFor([&] { return peer->state() == QAbstractSocket::UnconnectedState; }));
}

// The two triggers follow each other without the event loop running in between, so the second
// finds the first attempt still under way and must not open another connection.
TEST_F(ClientStationTest, NoSecondAttemptWhileOneRuns) {
  beaconFrom(QStringLiteral("127.0.0.1"));
  form->Recherchepartage1->trigger();
  form->Recherchepartage1->trigger();
  ASSERT_TRUE(waitFor([&] { return server.hasPendingConnections(); }));
  pump(100);
  // Takes the first connection off the queue, so that one still waiting would be a second. The
  // pause before it gives such a connection time to arrive.
  server.nextPendingConnection();
  EXPECT_FALSE(server.hasPendingConnections());
}

// Closing the window has to end the link as well, which the peer sees as a disconnection. The
// station's own closing must not be reported as a lost connection, so no box is expected.
TEST_F(ClientStationTest, ClosingTheWindowDuringAConnectionEndsCleanly) {
  beaconFrom(QStringLiteral("127.0.0.1"));
  QTcpSocket* peer = search();
  ASSERT_TRUE(peer);
  form->close();
  ASSERT_TRUE(waitFor([&] { return peer->state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_TRUE(ui.all.isEmpty());
}

}  // namespace
}  // namespace norva::test
