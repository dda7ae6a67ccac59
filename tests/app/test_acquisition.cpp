// SPDX-License-Identifier: GPL-3.0-or-later
// Counting runs: "Lancer", the polls, the replies in the data table, "Arrêter", the relay.
#include <sys/socket.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTcpSocket>

#include "app/qt_ui.h"
#include "sharing/client_list.h"
#include "sharing/sharing_server.h"
#include "window_fixture.h"

namespace norva::test {
namespace {

class AcquisitionTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    counter = device("sim:a");
    declarePorts({"sim:a"});
    startWindow();
    ASSERT_TRUE(form->Button2->isEnabled());
    counter->clearWrites();
  }

  // One tick of the poll timer, then the counter's reply.
  void tick() {
    const int before = form->Memo->lineCount();
    fire(form->station.series().timer());
    ASSERT_TRUE(waitFor([&] { return form->Memo->lineCount() > before; }));
  }

  QStringList records() const { return tableLines().mid(2); }

  // "Lancer", and the counter's identification reply handled before the first poll, as the
  // poll period leaves it time to arrive.
  void start() {
    form->Button2->click();
    pump(20);
  }

  std::shared_ptr<counter::SimulatedCounter> counter;
};

TEST_F(AcquisitionTest, CommandsPutTheirBytesOnTheWireGroupByGroup) {
  form->Button2->click();
  EXPECT_EQ(counter->writes(), (QList<QByteArray>{"ID", "R", "C"}));
  counter->clearWrites();
  fire(form->station.series().timer());
  EXPECT_EQ(counter->writes(), (QList<QByteArray>{"L", "R", "C"}));
  counter->clearWrites();
  form->Button3->click();
  EXPECT_EQ(counter->writes(), (QList<QByteArray>{"M"}));
}

TEST_F(AcquisitionTest, RecordsStepByThePeriodAndRestartAfterStop) {
  start();
  EXPECT_TRUE(records().isEmpty());
  EXPECT_TRUE(form->station.series().timer().isActive());
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_EQ(records(), (QStringList{"5\t3", "10\t3", "15\t3"}));
  form->Button3->click();
  EXPECT_EQ(form->station.elapsedSeconds(), 0);
  start();
  tick();
  EXPECT_EQ(records(), (QStringList{"5\t3", "10\t3", "15\t3", "5\t3"}));
}

TEST_F(AcquisitionTest, EachAcquisitionIsARunOfTheTableEvenOfOneRecord) {
  // Two acquisitions of one record each: the same time twice, yet two runs.
  for (int i = 0; i < 2; ++i) {
    start();
    tick();
    form->Button3->click();
  }
  start();
  for (int i = 0; i < 2; ++i) tick();
  EXPECT_EQ(records(), (QStringList{"5\t3", "5\t3", "5\t3", "10\t3"}));
  std::vector<qsizetype> starts;
  for (const store::Run& run : form->station.series().records().runs())
    starts.push_back(run.firstLine);
  EXPECT_EQ(starts, (std::vector<qsizetype>{2, 3, 4}));
  // « Nouvelle Acquisition »: none left.
  form->Button3->click();
  form->NouvelleAcquisition1->trigger();
  EXPECT_TRUE(form->station.series().records().runs().empty());
}

TEST_F(AcquisitionTest, PeriodOfSevenSeconds) {
  form->ScrollBar1->setValue(7);
  EXPECT_EQ(form->Label2->text(), QStringLiteral("7 secondes"));
  EXPECT_EQ(form->station.series().timer().interval(), 7000);
  start();
  tick();
  tick();
  EXPECT_EQ(records(), (QStringList{"7\t3", "14\t3"}));
}

TEST_F(AcquisitionTest, RepliesBetweenTicksAndTheirTexts) {
  start();
  form->station.setElapsedSeconds(5);
  struct Case {
    QByteArray wire;
    QStringList recorded;
  };
  const Case cases[] = {
      {"L1RCL2RC", {"5\t1", "5\t2"}},  // two replies between ticks: same first column
      {"LRC", {"5\t"}},                // empty text: value and TAB only
      {"LGADERC", {}},                 // the identification is not a count
      {"LgadeRC", {"5\tgade"}},
      {"LGADE RC", {"5\tGADE "}},
      {"xyL42RC", {"5\t42"}},
      {"L12RC34567", {"5\t12RC34567"}},
      {"L\xe9RC", {QStringLiteral("5\t\u00e9")}},  // 8-bit text as received
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire.toStdString());
    const QStringList before = records();
    counter->inject(c.wire);
    pump(20);
    EXPECT_EQ(records().mid(before.size()), c.recorded);
  }
}

TEST_F(AcquisitionTest, CountingDisablesEveryMenuEntryAndStopEnablesThem) {
  form->Button2->click();
  for (QAction* item : form->topLevelItems()) EXPECT_FALSE(item->isEnabled());
  EXPECT_FALSE(form->Button2->isEnabled());
  EXPECT_TRUE(form->Button3->isEnabled());
  EXPECT_FALSE(form->ScrollBar1->isEnabled());
  form->Button3->click();
  // A hidden entry reads as disabled in Qt; it is enabled again once shown.
  for (QAction* item : form->topLevelItems()) {
    item->setVisible(true);
    EXPECT_TRUE(item->isEnabled()) << item->text().toStdString();
  }
  EXPECT_TRUE(form->Button2->isEnabled());
  EXPECT_FALSE(form->Button3->isEnabled());
  EXPECT_TRUE(form->ScrollBar1->isEnabled());
  EXPECT_FALSE(form->station.series().timer().isActive());
}

TEST_F(AcquisitionTest, NewAcquisitionLeavesTheHeaderOnly) {
  form->Button2->click();
  tick();
  form->Button3->click();
  form->NouvelleAcquisition1->trigger();
  EXPECT_EQ(tableLines(), (QStringList{"t\tcoups", "s\t"}));
}

TEST_F(AcquisitionTest, FailedWriteInLancerLeavesTheIdleState) {
  counter->unplug();
  ASSERT_TRUE(waitFor([&] { return form->station.ports().port().deviceLost(); }));
  ui.clear();
  QList<bool> menuBefore;
  for (QAction* item : form->topLevelItems()) menuBefore << item->isEnabled();
  platform::runGuarded([&] { form->Button2Click(); });
  EXPECT_EQ(ui.errors.size(), 1);
  EXPECT_TRUE(ui.errors.value(0).startsWith(QStringLiteral("WriteFile function failed")));
  EXPECT_FALSE(form->station.series().timer().isActive());
  QList<bool> menuAfter;
  for (QAction* item : form->topLevelItems()) menuAfter << item->isEnabled();
  EXPECT_EQ(menuAfter, menuBefore);
  EXPECT_TRUE(menuAfter.contains(true));
}

TEST_F(AcquisitionTest, FailingPollsNeverNestBoxesAndKeepAdvancingTime) {
  start();
  counter->setStalled(true);  // the counter takes no more bytes: every poll's write times out
  ui.clear();
  int nested = 0;
  // While the first box is open, the timer keeps ticking.
  ui.whileBoxOpen = [&](const QString&) {
    if (nested++ > 0) return;
    fire(form->station.series().timer());
    fire(form->station.series().timer());
    pump(20);
  };
  fire(form->station.series().timer());
  ASSERT_TRUE(waitFor([&] { return !ui.errors.isEmpty(); }));
  pump(20);
  EXPECT_EQ(ui.errors,
            QStringList{QStringLiteral("WriteFile function failed (win error code: 1460)")});
  EXPECT_EQ(form->station.elapsedSeconds(), 15);
  EXPECT_TRUE(form->station.series().timer().isActive());
  // Once the box is closed, the next failing poll shows the error again.
  ui.whileBoxOpen = nullptr;
  fire(form->station.series().timer());
  ASSERT_TRUE(waitFor([&] { return ui.errors.size() == 2; }));
  EXPECT_EQ(form->station.elapsedSeconds(), 20);
}

TEST_F(AcquisitionTest, PollErrorBoxLeavesThePollTimerTicking) {
  start();
  counter->setStalled(true);
  ui.clear();
  const int before = form->Memo->lineCount();
  bool resumed = false;
  // The counter answers again while the user has not closed the box yet.
  ui.whileBoxOpen = [&](const QString&) {
    counter->setStalled(false);
    resumed = waitFor([&] { return form->Memo->lineCount() >= before + 2; });
  };
  form->station.series().timer().start(30);
  ASSERT_TRUE(waitFor([&] { return !ui.errors.isEmpty(); }));
  EXPECT_TRUE(resumed) << "polls went on while the box was open";
  EXPECT_EQ(ui.errors.size(), 1);
}

TEST_F(AcquisitionTest, PollsToAPulledAdapterAdvanceTimeWithoutABox) {
  start();
  counter->unplug();
  ASSERT_TRUE(waitFor([&] { return form->station.ports().port().deviceLost(); }));
  ui.clear();
  counter->clearWrites();
  fire(form->station.series().timer());
  fire(form->station.series().timer());
  pump(20);
  EXPECT_TRUE(ui.errors.isEmpty());
  EXPECT_EQ(form->station.elapsedSeconds(), 10);
  EXPECT_TRUE(form->station.series().timer().isActive());
}

// « Arrêter » with the counter pulled: the stop command cannot be written, the series ends all
// the same and the menus come back, « Quitter » with them.
TEST_F(AcquisitionTest, FailedWriteInArreterStillEndsTheSeriesAndFreesTheMenus) {
  form->Button2->click();
  form->station.setElapsedSeconds(25);
  counter->unplug();
  ASSERT_TRUE(waitFor([&] { return form->station.ports().port().deviceLost(); }));
  ASSERT_TRUE(waitFor([&] { return !ui.messages.isEmpty(); }));
  EXPECT_TRUE(form->Button3->isEnabled());
  ui.clear();
  form->Button3->click();
  EXPECT_EQ(ui.errors.size(), 1);
  EXPECT_FALSE(form->station.series().timer().isActive());
  EXPECT_EQ(form->station.state(), app::StationState::NoCounter);
  EXPECT_TRUE(form->Quitter1->isEnabled());
  EXPECT_FALSE(form->Button2->isEnabled());
  EXPECT_FALSE(form->Button3->isEnabled());
}

// The counter switched off (CTS off) or pulled while counting, then back: the series goes on by
// itself, and the controls say so at every step; the teacher can stop it throughout.
TEST_F(AcquisitionTest, CounterGoneWhileCountingKeepsTheSeriesAndTheControlsSayIt) {
  struct Case {
    const char* name;
    std::function<void()> gone;
    std::function<void()> back;
  };
  const Case cases[] = {
      {"CTS", [&] { counter->setCts(false); }, [&] { counter->setCts(true); }},
      {"adapter", [&] { counter->unplug(); }, [&] { counter->plugIn(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    tick();
    ui.clear();
    c.gone();
    ASSERT_TRUE(waitFor([&] { return form->ComLed3->state() == app::lsOff; }));
    ASSERT_TRUE(waitFor([&] { return !ui.messages.isEmpty(); }));
    EXPECT_EQ(ui.messages, QStringList{"Aucun appareil trouvé"});
    EXPECT_EQ(form->Label3->text(), QStringLiteral("Aucun appareil trouvé"));
    EXPECT_TRUE(form->station.series().timer().isActive());
    EXPECT_FALSE(form->Button2->isEnabled());
    EXPECT_TRUE(form->Button3->isEnabled());
    EXPECT_TRUE(form->GroupBox4->isEnabled());
    EXPECT_FALSE(form->ScrollBar1->isEnabled());
    c.back();
    ASSERT_TRUE(waitFor([&] { return form->ComLed3->state() == app::lsOn; }, 3000));
    EXPECT_EQ(form->Label3->text(), QStringLiteral("Connectée"));
    EXPECT_TRUE(form->station.series().timer().isActive());
    EXPECT_FALSE(form->Button2->isEnabled());
    EXPECT_TRUE(form->Button3->isEnabled());
    EXPECT_FALSE(form->ScrollBar1->isEnabled());
    // The series goes on with its own times.
    const qint32 before = form->station.elapsedSeconds();
    tick();
    EXPECT_EQ(records().last(), QString::number(before + 5) + QStringLiteral("\t3"));
    form->Button3->click();
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_TRUE(form->ScrollBar1->isEnabled());
    // « Lancer » starts a new series at 0 s.
    start();
    tick();
    EXPECT_EQ(records().last(), QStringLiteral("5\t3"));
    form->Button3->click();
  }
}

// While the « Aucun appareil trouvé » box is open, counting goes on: every reply is recorded at
// the time of the poll it answers, none twice, none lost.
TEST_F(AcquisitionTest, RepliesWhileTheNoCounterBoxIsOpenKeepTheirPollTimes) {
  start();
  tick();
  tick();
  bool polled = false;
  ui.whileBoxOpen = [&](const QString&) {
    // CTS is off but the line still answers: two more periods pass before the box is closed.
    fire(form->station.series().timer());
    polled = waitFor([&] { return records().size() == 3; });
    fire(form->station.series().timer());
    polled = polled && waitFor([&] { return records().size() == 4; });
  };
  counter->setCts(false);
  ASSERT_TRUE(waitFor([&] { return !ui.messages.isEmpty(); }));
  EXPECT_TRUE(polled);
  pump(20);
  EXPECT_EQ(records(), (QStringList{"5\t3", "10\t3", "15\t3", "20\t3"}));
}

// « Quitter » while « Aucun appareil trouvé » or another notice is on screen, whether the box
// blocks (a recording service, the window closed from inside it) or not (the program's own
// boxes): the series ends, its journal is written complete, and the box closed afterwards finds
// nothing to act on.
TEST_F(AcquisitionTest, QuitterWhileABoxIsOpenFinishesTheSeriesAndItsJournal) {
  enum class Boxes { Recording, Qt };
  struct Case {
    const char* what;
    Boxes boxes;
    bool pollFailureToo;
  };
  const Case cases[] = {
      {"recording, no counter", Boxes::Recording, false},
      {"recording, no counter and a poll failure", Boxes::Recording, true},
      {"Qt, no counter", Boxes::Qt, false},
      {"Qt, no counter and a poll failure", Boxes::Qt, true},
  };
  const QString box = QStringLiteral("Aucun appareil trouvé");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!form) {
      counter = device("sim:a");
      startWindow();
    }
    app::QtUi qtBoxes;
    platform::UiService* previous = nullptr;
    if (c.boxes == Boxes::Qt) previous = platform::setUi(&qtBoxes);
    ui.clear();
    start();
    tick();
    tick();
    form->station.series().journal().sync();
    const QString journal = form->station.series().journal().currentPath();
    ASSERT_FALSE(journal.isEmpty());
    bool quitInside = false;
    const auto quit = [&] {
      if (c.pollFailureToo) {
        counter->setStalled(true);
        fire(form->station.series().timer());
        pump(20);
      }
      form->Quitter1Click();
      quitInside = true;
    };
    if (c.boxes == Boxes::Recording)
      ui.whileBoxOpen = [&](const QString& text) {
        if (text == box && !quitInside) quit();
      };
    counter->setCts(false);
    if (c.boxes == Boxes::Recording) {
      ASSERT_TRUE(waitFor([&] { return quitInside; }));
      ui.whileBoxOpen = nullptr;
    } else {
      ASSERT_TRUE(waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible() && b->text() == box)
            return true;
        return false;
      }));
      quit();
    }
    EXPECT_TRUE(form->station.closing());
    EXPECT_FALSE(form->station.series().timer().isActive());
    // Complete: under its final name, with the readings taken.
    EXPECT_FALSE(QFile::exists(journal));
    QString finished = journal;
    finished.replace(QStringLiteral(".en-cours"), QString());
    QFile file(finished);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << finished.toStdString();
    EXPECT_TRUE(file.readAll().startsWith("t\tcoups\r\ns\t\r\n5\t3\r\n10\t3\r\n"));
    // The boxes still open are closed by the user, then the window goes.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) b->accept();
    pump(20);
    form.reset();
    if (c.boxes == Boxes::Qt) platform::setUi(previous);
    counter::SimulatedCounter::removeAll();
  }
}

// A reply that comes after polls that got none covers all their periods: it is kept at the time
// of the poll it answers, and marked.
TEST_F(AcquisitionTest, ReplyAfterUnansweredPollsIsMarkedAsCoveringSeveralPeriods) {
  start();
  tick();
  counter->setAnswering(false);
  for (int i = 0; i < 6; ++i) fire(form->station.series().timer());
  pump(20);
  EXPECT_EQ(records(), QStringList{"5\t3"});
  counter->setAnswering(true);
  tick();
  tick();
  EXPECT_EQ(records(), (QStringList{"5\t3", "40\t3", "45\t3"}));
  struct Case {
    qsizetype line;
    bool marked;
  };
  for (const Case c : {Case{2, false}, Case{3, true}, Case{4, false}}) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(form->station.series().records().coversSeveralPeriods(c.line), c.marked);
  }
  EXPECT_EQ(form->station.series().records().severalPeriodsCount(), 1);
}

// Sharing clients connected to the station, on loopback.
class RelayTest : public AcquisitionTest {
 protected:
  void SetUp() override {
    AcquisitionTest::SetUp();
    form->Activation1->trigger();
    ASSERT_TRUE(form->station.hub().server().active());
  }

  static QByteArray received(QTcpSocket& socket, int bytes) {
    waitFor([&] { return socket.bytesAvailable() >= bytes; }, 3000);
    return socket.readAll();
  }
};

TEST_F(RelayTest, EveryRecordReachesTheClientsBeforeTheTableInOrder) {
  auto first = connectClient();
  auto second = connectClient();
  auto third = connectClient();
  // The second station goes away without a proper close.
  second->abort();
  second.reset();
  start();
  tick();
  const QByteArray line = "DON-5\t3\r\n";
  EXPECT_EQ(received(*first, line.size()), line);
  EXPECT_EQ(received(*third, line.size()), line);
  ASSERT_TRUE(waitFor([&] { return form->station.hub().clients().count() == 2; }));
  form->Button3->click();
  EXPECT_EQ(received(*first, 6), QByteArray("ARR-\r\n"));
  EXPECT_EQ(received(*third, 6), QByteArray("ARR-\r\n"));
}

TEST_F(RelayTest, RecordHasLeftForEveryClientWhenTheHandlerReturns) {
  auto first = connectClient();
  auto second = connectClient();
  form->station.setElapsedSeconds(15);
  // No turn of the event loop after the reply: the line is already with every client.
  form->ComDataPacket1Packet("3");
  for (QTcpSocket* client : {first.get(), second.get()}) {
    char buffer[64];
    const ssize_t waiting =
        ::recv(int(client->socketDescriptor()), buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
    EXPECT_EQ(QByteArray(buffer, int(qMax<ssize_t>(waiting, 0))), QByteArray("DON-15\t3\r\n"));
  }
  EXPECT_EQ(tableLines().last(), QStringLiteral("15\t3"));
}

TEST_F(RelayTest, IdentificationIsNotRelayed) {
  auto client = connectClient();
  start();
  tick();
  EXPECT_EQ(received(*client, 9), QByteArray("DON-5\t3\r\n"));
}

}  // namespace
}  // namespace norva::test
