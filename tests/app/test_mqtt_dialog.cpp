// SPDX-License-Identifier: GPL-3.0-or-later
// The MQTT broker seen from the window: « Partage › Serveur MQTT… », a station publishing its
// readings and another one following them, a broker that refuses the password.
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/mqtt_dialog.h"
#include "common/mqtt_broker.h"
#include "platform/station.h"
#include "sharing/mqtt_link.h"
#include "window_fixture.h"

namespace norva::test {
namespace {

// Each test gets its own broker process object, started before any window connects to it, and
// fills the real dialog instead of setting the link up directly. The window of the base fixture
// plays the first station; a test that needs a second one builds `follower`. Derived fixtures
// change only the broker's options.
class MqttWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Called from SetUp rather than from a constructor, so that the virtual call reaches the
    // override of a derived fixture.
    broker = std::make_unique<Broker>(brokerOptions());
    // Whatever the broker reports as missing skips the test with that text as the reason, instead
    // of failing it. The skip leaves SetUp here, yet TearDown still runs, with no follower built.
    if (!broker->missing().isEmpty()) GTEST_SKIP() << broker->missing().toStdString();
    ASSERT_TRUE(broker->start());
  }
  // The follower goes before the base fixture takes down what it set up; in a test that built none
  // the reset does nothing. The forced host name is lifted last, so that it does not leak into the
  // next test.
  void TearDown() override {
    follower.reset();
    WindowTest::TearDown();
    platform::setHostNameForTests(std::nullopt);
  }
  // Default options: the derived fixtures override this to ask for a user, a password and access
  // rules.
  virtual Broker::Options brokerOptions() { return {}; }

  // « Serveur MQTT… » on `window`, the dialog filled by `fill` and confirmed.
  void setUp(app::TForm1& window, const std::function<void(app::TMqttDialog&)>& fill) {
    // Installed before the menu entry is triggered, because the dialog is answered from this
    // callback while trigger() is still running.
    ui.onDialog = [&](QDialog& d) {
      auto* dialog = dynamic_cast<app::TMqttDialog*>(&d);
      EXPECT_NE(dialog, nullptr);
      // EXPECT_NE only records the failure and goes on, so this return is what prevents a null
      // dereference when another dialog opens.
      if (!dialog) return int(QDialog::Rejected);
      EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Serveur MQTT"));
      dialog->HostEdit->setText(QStringLiteral("127.0.0.1"));
      dialog->PortEdit->setValue(broker->port);
      // Runs after the host and port are filled in, so a test may overwrite them; what it leaves
      // in the fields is what gets confirmed.
      fill(*dialog);
      return int(QDialog::Accepted);
    };
    window.ServeurMQTT1->trigger();
    // The callback holds references to this call's arguments and must not outlive it.
    ui.onDialog = nullptr;
  }

  // Declared before `follower`: members are destroyed in reverse order, so the broker outlasts the
  // second window.
  std::unique_ptr<Broker> broker;
  std::unique_ptr<app::TForm1> follower;
};

TEST_F(MqttWindowTest, AFollowingStationsTableEqualsThePublishingStations) {
  // One counter serves the publishing station only. Five readings are taken at its first count and
  // a sixth at 12, so the last line tells a table that caught up from one that is a reading
  // behind.
  auto counter = device("sim:a");
  declarePorts({"sim:a"});
  platform::setHostNameForTests(QStringLiteral("salle-a"));
  startWindow();
  EXPECT_EQ(form->ServeurMQTT1->text().remove(QLatin1Char('&')), QStringLiteral("Serveur MQTT…"));
  setUp(*form, [](app::TMqttDialog& d) { d.PublishCheck->setChecked(true); });
  ASSERT_NE(form->station.mqtt(), nullptr);
  ASSERT_TRUE(waitFor([&] { return form->station.mqtt()->isConnected(); }));

  // The other station has no counter of its own, and is another installation with its own
  // settings (and so its own client id).
  QTemporaryDir otherInstallation;
  // Must come before the second window is built, since a window reads its MQTT settings at
  // start-up and would otherwise take up the first station's.
  platform::setRegistryLocation({otherInstallation.filePath(QStringLiteral("machine")),
                                 otherInstallation.filePath(QStringLiteral("user"))});
  platform::setHostNameForTests(QStringLiteral("salle-b"));
  follower = std::make_unique<app::TForm1>();
  setUp(*follower, [](app::TMqttDialog& d) {
    d.FollowCheck->setChecked(true);
    d.StationCombo->setCurrentText(QStringLiteral("salle-a"));
  });
  ASSERT_NE(follower->station.mqtt(), nullptr);
  ASSERT_TRUE(waitFor([&] { return follower->station.mqtt()->isConnected(); }));
  // A connection to the broker is not enough: this waits until the follower also shows a state,
  // which it can only have from the other station, before the run starts.
  ASSERT_TRUE(
      waitFor([&] { return follower->Label5->text() == QStringLiteral("Serveur trouvé"); }));

  form->Button2->click();
  pump(20);
  for (int i = 0; i < 5; ++i) {
    // Taken before the timer is fired by hand, so the wait below ends on this very reading. Each
    // reading is in the table before the next one is asked for.
    const int before = form->Memo->lineCount();
    fire(form->station.series().timer());
    ASSERT_TRUE(waitFor([&] { return form->Memo->lineCount() > before; }));
  }
  counter->setFixedCount(12);
  const int beforeLast = form->Memo->lineCount();
  fire(form->station.series().timer());
  // The sixth reading is in this station's table first, then the follower's has caught up.
  ASSERT_TRUE(waitFor([&] { return form->Memo->lineCount() > beforeLast; }));
  // Waits for equal line counts, not just for growth, since several readings may still be on their
  // way; the contents are compared once the counts agree.
  ASSERT_TRUE(waitFor([&] { return follower->Memo->lineCount() == form->Memo->lineCount(); }));
  EXPECT_EQ(follower->Memo->lines(), form->Memo->lines());
  // The stores behind the two tables are compared as well, so a follower that only copied the
  // displayed text would not pass.
  EXPECT_EQ(follower->station.series().records().lines(), form->station.series().records().lines());
  // Readings are 5 apart, so the sixth has time 6 × 5 = 30, with the count of 12 set just before
  // it.
  EXPECT_EQ(follower->Memo->lines().last(), QStringLiteral("30\t12"));
  EXPECT_EQ(follower->Label5->text(), QStringLiteral("Acqusition en cours"));
  EXPECT_TRUE(follower->GroupBox4->isEnabled());
  // Button2 is what starts a run on the publishing station; a follower shows the run but cannot
  // start one.
  EXPECT_FALSE(follower->Button2->isEnabled());

  form->Button3->click();
  ASSERT_TRUE(waitFor(
      [&] { return follower->Label5->text() == QStringLiteral("Arrêt de l'acquisition"); }));
  EXPECT_FALSE(follower->GroupBox4->isEnabled());

  // The publishing station's window closes: the broker tells the follower.
  form->close();
  ASSERT_TRUE(waitFor(
      [&] { return follower->Label5->text() == QStringLiteral("Poste suivi hors ligne"); }));
  // `ui` serves both windows, so this covers the boxes of either station, including any raised by
  // the closing.
  EXPECT_TRUE(ui.all.isEmpty()) << ui.all.join(QLatin1Char('|')).toStdString();
}

TEST_F(MqttWindowTest, AFollowerSeesTheRunsAndWhatEachMeasured) {
  auto counter = device("sim:a");
  declarePorts({"sim:a"});
  platform::setHostNameForTests(QStringLiteral("salle-a"));
  startWindow();
  setUp(*form, [](app::TMqttDialog& d) { d.PublishCheck->setChecked(true); });
  // The link is tested for null first, as it may not exist yet when the wait begins.
  ASSERT_TRUE(waitFor([&] { return form->station.mqtt() && form->station.mqtt()->isConnected(); }));
  QTemporaryDir otherInstallation;
  platform::setRegistryLocation({otherInstallation.filePath(QStringLiteral("machine")),
                                 otherInstallation.filePath(QStringLiteral("user"))});
  platform::setHostNameForTests(QStringLiteral("salle-b"));
  follower = std::make_unique<app::TForm1>();
  setUp(*follower, [](app::TMqttDialog& d) {
    d.FollowCheck->setChecked(true);
    d.StationCombo->setCurrentText(QStringLiteral("salle-a"));
  });
  ASSERT_TRUE(
      waitFor([&] { return follower->station.mqtt() && follower->station.mqtt()->isConnected(); }));
  ASSERT_TRUE(
      waitFor([&] { return follower->Label5->text() == QStringLiteral("Serveur trouvé"); }));

  // A background run told before it starts, then a run behind a screen told while it runs; the
  // second run's first record has the first run's time (one record each would not tell them
  // apart by their times).
  form->station.series().records().setRunLabel(0, store::RunLabel{store::RunKind::Background});
  const store::RunLabel lead{store::RunKind::Screen, 2.5, QStringLiteral("plomb")};
  // Each run takes a single reading. Run 0 was labelled before any record existed; run 1 is
  // labelled by its index once its reading is in the table and before it is stopped, so the
  // follower must take a label that comes after the records.
  for (int run = 0; run < 2; ++run) {
    form->Button2->click();
    pump(20);
    const int before = form->Memo->lineCount();
    fire(form->station.series().timer());
    ASSERT_TRUE(waitFor([&] { return form->Memo->lineCount() > before; }));
    if (run == 1) form->station.series().records().setRunLabel(1, lead);
    form->Button3->click();
  }
  // Fatal on purpose: with two runs here and equal lists after the wait, index 1 below exists on
  // the follower too.
  ASSERT_EQ(form->station.series().records().runs().size(), 2u);
  ASSERT_TRUE(waitFor([&] {
    return follower->station.series().records().runs() == form->station.series().records().runs();
  })) << follower->station.series().records().runs().size();
  EXPECT_EQ(follower->station.series().records().runs()[1].label, lead);
  EXPECT_TRUE(ui.all.isEmpty()) << ui.all.join(QLatin1Char('|')).toStdString();
}

TEST_F(MqttWindowTest, SettingsAreKeptForTheUserAndThePasswordIsNeverShownAgain) {
  platform::setHostNameForTests(QStringLiteral("salle-a"));
  createWindow();
  setUp(*form, [&](app::TMqttDialog& d) {
    // The helper has just put in the test broker's port. The usual plain port is set first so that
    // ticking TLS has a default to swap: 1883 becomes 8883, and unticking brings 1883 back.
    d.PortEdit->setValue(1883);
    d.TlsCheck->setChecked(true);  // the usual TLS port follows
    EXPECT_EQ(d.PortEdit->value(), 8883);
    d.TlsCheck->setChecked(false);
    EXPECT_EQ(d.PortEdit->value(), 1883);
    // The broker's real port has to be put back, because the dialog is confirmed with it and the
    // stored value is checked below.
    d.PortEdit->setValue(broker->port);
    d.UserEdit->setText(QStringLiteral("prof"));
    d.PasswordEdit->setText(QStringLiteral("tr3s-secret"));
    d.PrefixEdit->setText(QStringLiteral("lycee/norva"));
    d.PublishCheck->setChecked(true);
  });
  // Loaded from storage rather than asked of the window, so this shows what was really saved.
  const sharing::MqttSettings stored = sharing::loadMqttSettings();
  EXPECT_EQ(stored.host, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(stored.port, broker->port);
  EXPECT_EQ(stored.user, QStringLiteral("prof"));
  EXPECT_EQ(stored.password, QStringLiteral("tr3s-secret"));
  EXPECT_EQ(stored.prefix, QStringLiteral("lycee/norva"));
  EXPECT_TRUE(stored.publish);
  const QString hive = registryDir.filePath(QStringLiteral("user/HKEY_CURRENT_USER.hive"));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(hive).constData(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Opened again: everything is shown but the password; leaving it empty keeps it.
  setUp(*form, [](app::TMqttDialog& d) {
    // The helper refills only the host and the port, so the values checked here come from the
    // stored settings.
    EXPECT_EQ(d.UserEdit->text(), QStringLiteral("prof"));
    EXPECT_TRUE(d.PasswordEdit->text().isEmpty());
    EXPECT_EQ(d.PasswordEdit->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(d.PublishCheck->isChecked());
    EXPECT_EQ(d.PrefixEdit->text(), QStringLiteral("lycee/norva"));
  });
  // The dialog was confirmed with an empty password field, which means "unchanged" and not "no
  // password".
  EXPECT_EQ(sharing::loadMqttSettings().password, QStringLiteral("tr3s-secret"));

  // Read again at start-up: the station publishes from the start.
  form.reset();
  // The first window is gone by now, so the new one can have its link only from the stored
  // settings.
  createWindow();
  ASSERT_NE(form->station.mqtt(), nullptr);
  EXPECT_TRUE(form->station.mqtt()->settings().publish);

  // Cancel changes nothing.
  ui.onDialog = [](QDialog& d) {
    // The box is changed before the refusal, so there is something for Cancel to throw away.
    static_cast<app::TMqttDialog&>(d).PublishCheck->setChecked(false);
    return int(QDialog::Rejected);
  };
  form->ServeurMQTT1->trigger();
  EXPECT_TRUE(sharing::loadMqttSettings().publish);
}

TEST_F(MqttWindowTest, TheDialogListsTheStationsTheBrokerKnows) {
  // Both states are published before the window exists; a broker passes only retained messages on
  // to those who subscribe later.
  TestClient other(QStringLiteral("autre"), broker->port);
  other.publish("norva/salle-c/etat", "en ligne", true);
  other.publish("norva/salle-d/etat", "hors ligne", true);
  platform::setHostNameForTests(QStringLiteral("salle-a"));
  createWindow();
  // Filled while the dialog is open and compared afterwards, when its combo box may no longer
  // exist.
  QStringList listed;
  setUp(*form, [&](app::TMqttDialog& d) {
    d.FollowCheck->setChecked(true);
    d.SearchButton->click();
    // The answers come in after the click, so the list is waited for. The station that is « hors
    // ligne » counts too, hence 2.
    EXPECT_TRUE(waitFor([&] { return d.StationCombo->count() == 2; }));
    for (int i = 0; i < d.StationCombo->count(); ++i) listed << d.StationCombo->itemText(i);
    // The first entry is salle-c, which is the name expected in the stored settings.
    d.StationCombo->setCurrentIndex(0);
  });
  EXPECT_EQ(listed, (QStringList{"salle-c", "salle-d"}));
  EXPECT_EQ(sharing::loadMqttSettings().follow, QStringLiteral("salle-c"));
}

// The broker accepts only the user « prof » with the password « bon »; the test first gives « faux
// ».
class MqttWindowPasswordTest : public MqttWindowTest {
  Broker::Options brokerOptions() override {
    return {false, QStringLiteral("prof"), QStringLiteral("bon")};
  }
};

TEST_F(MqttWindowPasswordTest, WrongPasswordIsToldOnceAndCountingGoesOn) {
  auto counter = device("sim:a");
  declarePorts({"sim:a"});
  platform::setHostNameForTests(QStringLiteral("salle-a"));
  startWindow();
  setUp(*form, [](app::TMqttDialog& d) {
    d.UserEdit->setText(QStringLiteral("prof"));
    d.PasswordEdit->setText(QStringLiteral("faux"));
    d.PublishCheck->setChecked(true);
  });
  form->Button2->click();
  pump(20);
  for (int i = 0; i < 3; ++i) {
    const int before = form->Memo->lineCount();
    fire(form->station.series().timer());
    ASSERT_TRUE(waitFor([&] { return form->Memo->lineCount() > before; }));
  }
  ASSERT_TRUE(waitFor([&] { return !ui.messages.isEmpty(); }));
  const quint64 tried = form->station.mqtt()->connectionAttempts();  // attempts go on, quietly
  // A further attempt with the same wrong password gives a second box its chance to appear;
  // comparing the whole list then shows that there was just one.
  ASSERT_TRUE(waitFor([&] { return form->station.mqtt()->connectionAttempts() > tried; }));
  settle();
  EXPECT_EQ(ui.messages,
            QStringList{QStringLiteral(
                            "Serveur MQTT 127.0.0.1:%1 : nom d'utilisateur ou mot de passe refusé")
                            .arg(broker->port)});
  EXPECT_FALSE(ui.messages.join(QString()).contains(QStringLiteral("faux")));
  // The first two lines of the table are skipped; the three readings follow at 5, 10 and 15, so
  // the refused link held none of them back.
  EXPECT_EQ(form->Memo->lines().mid(2), (QStringList{"5\t3", "10\t3", "15\t3"}));
  // The start, three readings and the run they opened wait.
  EXPECT_EQ(form->station.mqtt()->pendingCount(), 5);
  // The box is closed; the window still says the link is down.
  auto* state = form->findChild<QLabel*>(QStringLiteral("MqttState"));
  ASSERT_NE(state, nullptr);
  // isHidden() looks at the label's own state, whereas isVisible() would also depend on its window
  // being shown.
  EXPECT_FALSE(state->isHidden());
  EXPECT_EQ(state->text(), QStringLiteral("MQTT : déconnecté"));
  // Whole, and over none of the window's other controls and texts (the status bar's longest
  // state included).
  form->Label3->setText(QStringLiteral("Aucun appareil trouvé"));
  // A label narrower than its size hint would cut its text.
  EXPECT_LE(state->sizeHint().width(), state->width());
  // A widget's geometry is relative to its parent, and these may have different parents; mapped to
  // the window, their rectangles can be compared.
  const auto onWindow = [&](const QWidget* w) {
    return QRect(w->mapTo(form.get(), QPoint(0, 0)), w->size());
  };
  for (const QWidget* other : std::initializer_list<const QWidget*>{
           form->Memo, form->Label4, form->GroupBox4, form->Label5, form->GroupBox3,
           form->StatusBar1, form->Label3}) {
    if (other->isHidden()) continue;
    EXPECT_FALSE(onWindow(state).intersects(onWindow(other))) << other->objectName().toStdString();
  }

  // With the right password it comes up, and says so.
  setUp(*form, [](app::TMqttDialog& d) { d.PasswordEdit->setText(QStringLiteral("bon")); });
  ASSERT_TRUE(waitFor([&] { return form->station.mqtt()->isConnected(); }));
  // The same label object is read as before: its text changes in place when the link comes up.
  EXPECT_EQ(state->text(), QStringLiteral("MQTT : connecté"));
}

// Here the login succeeds and the access rules grant the user reading under norva/ and nothing
// else, so it is publishing that fails, not the connection.
class MqttWindowAclTest : public MqttWindowTest {
  Broker::Options brokerOptions() override {
    return {false, QStringLiteral("prof"), QStringLiteral("bon"),
            QStringLiteral("user prof\ntopic read norva/#\n")};
  }
};

// A broker that lets this user read but not publish: told once, and the window says so below its
// « Informations » line, where it said « MQTT : connecté »; counting goes on.
TEST_F(MqttWindowAclTest, PublishingRefusedIsToldOnceAndShown) {
  auto counter = device("sim:a");
  declarePorts({"sim:a"});
  platform::setHostNameForTests(QStringLiteral("salle-a"));
  startWindow();
  setUp(*form, [](app::TMqttDialog& d) {
    d.UserEdit->setText(QStringLiteral("prof"));
    d.PasswordEdit->setText(QStringLiteral("bon"));
    d.PublishCheck->setChecked(true);
  });
  form->Button2->click();
  for (int i = 0; i < 3; ++i) {
    const int before = form->Memo->lineCount();
    fire(form->station.series().timer());
    ASSERT_TRUE(waitFor([&] { return form->Memo->lineCount() > before; }));
  }
  ASSERT_TRUE(waitFor([&] { return !ui.messages.isEmpty(); }));
  auto* state = form->findChild<QLabel*>(QStringLiteral("MqttState"));
  ASSERT_NE(state, nullptr);
  // The label may still show the successful connection when the box appears, so its text is waited
  // for.
  ASSERT_TRUE(
      waitFor([&] { return state->text() == QStringLiteral("MQTT : publication refusée"); }));
  EXPECT_LE(state->sizeHint().width(), state->width());
  // Leaves time for a second box, since several messages were there to be refused.
  pump(1000);
  EXPECT_EQ(ui.messages, QStringList{QStringLiteral("Serveur MQTT 127.0.0.1:%1 : publication non "
                                                    "autorisée pour cet utilisateur ; les mesures "
                                                    "de ce poste n'y sont pas publiées.")
                                         .arg(broker->port)});
  // A refused publication must not bring the link down: the station can still read from this
  // broker.
  EXPECT_TRUE(form->station.mqtt()->isConnected());
  EXPECT_EQ(form->Memo->lines().mid(2), (QStringList{"5\t3", "10\t3", "15\t3"}));
}

// The certificate authorities TLS uses are shown: the system's, or the school's file.
TEST_F(MqttWindowTest, TheDialogShowsTheCertificateAuthorityFileInUse) {
  platform::setHostNameForTests(QStringLiteral("salle-a"));
  createWindow();
  struct Case {
    QString caFile;
    QString check;
    QString label;
  };
  // With no file, both texts name the system's certificates. With one, the check box shows only
  // its name, ca-lycee.pem, while the label gives the whole path.
  const Case cases[] = {
      {{},
       QStringLiteral("Connexion chiffrée (TLS, certificats du système)"),
       QStringLiteral("Autorités de certification : celles du système")},
      {QStringLiteral("/etc/ecole/ca-lycee.pem"),
       QStringLiteral("Connexion chiffrée (TLS, certificats de ca-lycee.pem)"),
       QStringLiteral("Autorités de certification : /etc/ecole/ca-lycee.pem")},
  };
  for (const Case& c : cases) {
    sharing::MqttSettings s;
    s.tls = true;
    s.caFile = c.caFile;
    // Built directly from settings, without the menu or a connection, since only the texts and the
    // returned settings matter here.
    app::TMqttDialog dialog(s, QStringLiteral("salle-a"), QStringLiteral("norva-0000000000000001"));
    EXPECT_EQ(dialog.TlsCheck->text(), c.check);
    EXPECT_EQ(dialog.CaLabel->text(), c.label);
    EXPECT_TRUE(dialog.CaLabel->isEnabled());
    // Unticking TLS greys the label but must not drop the file: the result read below is taken
    // with TLS off and still has to hold it.
    dialog.TlsCheck->setChecked(false);
    EXPECT_FALSE(dialog.CaLabel->isEnabled());
    // The file is kept through the dialog.
    EXPECT_EQ(dialog.result().caFile, c.caFile);
  }
}

}  // namespace
}  // namespace norva::test
