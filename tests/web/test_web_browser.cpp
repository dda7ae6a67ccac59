// SPDX-License-Identifier: GPL-3.0-or-later
// The class page of a real program process, in a real headless Chromium on loopback: the table
// and the statistics shown, a new reading reaching the table and the histogram, the download
// equal to what « Enregistrer » writes, the page finding the station again after losing it. The
// screenshots are kept in the build tree (tests/web/artefacts).
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "chromium.h"
#include "load/station_process.h"

namespace norva::test {
namespace {

using load::Station;

QString mapped(qint64 pid) {
  QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
  return maps.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(maps.readAll()) : QString();
}

class WebBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Chromium::executable().isEmpty())
      GTEST_SKIP() << "Chromium is not installed (Debian package chromium)";
    ASSERT_TRUE(station.waitReady(true));
  }

  qint64 lines() {
    const auto line = station.ask(QStringLiteral("lines"), QStringLiteral("lines "));
    return line ? line->mid(6).toLongLong() : -1;
  }

  void poll(int count) {
    const qint64 before = lines();
    station.send(QStringLiteral("poll %1").arg(count));
    ASSERT_TRUE(waitFor([&] { return lines() == before + 1; }));
  }

  QStringList table() {
    const qsizetype from = station.lines().size();
    station.send(QStringLiteral("table"));
    station.waitLine(QStringLiteral("table end"), 15000, from);
    QStringList result;
    for (qsizetype i = from; i < station.lines().size(); ++i)
      if (station.lines()[i].startsWith(QLatin1String("line ")))
        result.append(station.lines()[i].mid(5));
    return result;
  }

  quint16 startPage(const QString& port = QStringLiteral("0")) {
    const auto line = station.ask(QStringLiteral("web ") + port, QStringLiteral("web port="));
    return line ? quint16(line->section(QLatin1Char('='), 1).toUInt()) : 0;
  }

  void keep(const QByteArray& png, const QString& name) {
    QDir().mkpath(QStringLiteral(NORVA_WEB_ARTEFACTS));
    QFile file(QStringLiteral(NORVA_WEB_ARTEFACTS "/") + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);
  }

  // The rows of the page's table as "t<TAB>coups", top first.
  QStringList pageRows(Chromium& browser) {
    QStringList rows;
    for (const auto& row :
         browser
             .evaluate(QStringLiteral(
                 "Array.from(document.querySelectorAll('#tableau tbody tr'))"
                 ".map(r => Array.from(r.cells).map(c => c.textContent).join('\\t'))"))
             .toArray())
      rows.append(row.toString());
    return rows;
  }

  Station station;
};

TEST_F(WebBrowserTest, PageShowsTheTableAndStatisticsAndFollowsEveryReading) {
  station.send(QStringLiteral("start"));
  for (const int count : {12, 9, 15, 11, 10, 13, 8, 14, 12, 11, 9, 16, 10, 12, 13}) poll(count);
  // Nothing of the page's code is mapped until the page is switched on.
  const QString before = mapped(station.pid());
  EXPECT_FALSE(before.contains(QLatin1String("libnorva_web.so")));
  EXPECT_FALSE(before.contains(QLatin1String("libQt6HttpServer")));
  EXPECT_FALSE(before.contains(QLatin1String("libqrencode")));
  const quint16 port = startPage();
  ASSERT_NE(port, 0);
  EXPECT_TRUE(mapped(station.pid()).contains(QLatin1String("libnorva_web.so")));

  Chromium browser;
  QString why;
  ASSERT_TRUE(browser.start(QStringLiteral("http://127.0.0.1:%1/").arg(port), &why))
      << why.toStdString();
  ASSERT_TRUE(browser.waitUntil(QStringLiteral("document.body.dataset.pret === 'oui'")));

  // The table, last rows first, under the table's own header.
  const QStringList lines = table();
  ASSERT_GE(lines.size(), 17);
  QStringList expected;
  for (qsizetype i = lines.size() - 1; i >= 2; --i) expected.append(lines[i]);
  EXPECT_EQ(pageRows(browser), expected);
  EXPECT_EQ(
      browser
          .evaluate(QStringLiteral("document.getElementById('entete-t').textContent + "
                                   "'|' + document.getElementById('entete-coups').textContent"))
          .toString(),
      QStringLiteral("t|coups"));
  EXPECT_EQ(
      browser.evaluate(QStringLiteral("document.getElementById('etat').textContent")).toString(),
      QStringLiteral("Comptage en cours"));

  // The statistics: the very text of « Graphique et statistiques » for the same series.
  station.send(QStringLiteral("graphique"));
  std::optional<QString> plot;
  ASSERT_TRUE(waitFor([&] {
    plot = station.ask(QStringLiteral("plot"), QStringLiteral("plot "));
    return plot && plot->contains(QLatin1String("Nombre d'enregistrements N : "));
  }));
  const int records = plot->section(QStringLiteral("Nombre d'enregistrements N : "), 1)
                          .section(QStringLiteral("\\n"), 0, 0)
                          .toInt();
  EXPECT_GE(records, 15);
  const QString plotStats = plot->section(QStringLiteral(" stats="), 1)
                                .replace(QStringLiteral("\\n"), QStringLiteral("\n"));
  EXPECT_EQ(browser.evaluate(QStringLiteral("document.getElementById('statistiques').textContent"))
                .toString(),
            plotStats);
  // The histogram holds every record.
  const QString histogramTotal = QStringLiteral(
      "Chart.getChart('histogramme').data.datasets[0].data.reduce((a, b) => a + b, 0)");
  EXPECT_EQ(browser.evaluate(histogramTotal).toInt(), records);
  keep(browser.screenshot(), QStringLiteral("page.png"));

  // A new reading: on the page, table and chart, within a second of reaching the table. (The
  // acquisition's own polls may add more meanwhile: the counter keeps answering 27.)
  station.send(QStringLiteral("echo on"));
  const qsizetype from = station.lines().size();
  station.send(QStringLiteral("poll 27"));
  ASSERT_TRUE(station.waitLine(QStringLiteral("record "), 15000, from));
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(browser.waitUntil(
      QStringLiteral("document.querySelector('#tableau tbody td:last-child').textContent === '27' "
                     "&& %1 >= %2")
          .arg(histogramTotal)
          .arg(records + 1),
      5000));
  EXPECT_LT(clock.elapsed(), 1000);

  // The download is what « Enregistrer » writes, byte for byte.
  QTemporaryDir dir;
  const QString saved = dir.filePath(QStringLiteral("Comptage.txt"));
  ASSERT_TRUE(station.ask(QStringLiteral("save ") + saved, QStringLiteral("saved ")));
  QFile file(saved);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray download = QByteArray::fromBase64(
      browser
          .evaluate(QStringLiteral("fetch(document.getElementById('telecharger-txt').href)"
                                   ".then(r => r.arrayBuffer())"
                                   ".then(b => btoa(String.fromCharCode(...new Uint8Array(b))))"))
          .toString()
          .toLatin1());
  EXPECT_EQ(download, file.readAll());
  const QString csv =
      browser
          .evaluate(QStringLiteral("fetch(document.getElementById('telecharger-csv').href)"
                                   ".then(r => r.text())"))
          .toString();
  EXPECT_TRUE(csv.startsWith(QStringLiteral("t;coups\r\ns;\r\n"))) << csv.left(40).toStdString();

  // Readable on a phone: the same page at a phone's width.
  browser.call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
               {{QStringLiteral("width"), 390},
                {QStringLiteral("height"), 844},
                {QStringLiteral("deviceScaleFactor"), 2},
                {QStringLiteral("mobile"), true}});
  ASSERT_TRUE(browser.waitUntil(QStringLiteral("window.innerWidth == 390")));
  EXPECT_LE(browser.evaluate(QStringLiteral("document.documentElement.scrollWidth")).toInt(), 390);
  keep(browser.screenshot(), QStringLiteral("page-phone.png"));
}

// A page that loses the station says its state is unknown, keeps the last reading with the
// statistics that count it (the page was switched off right after it), and comes back by itself.
TEST_F(WebBrowserTest, PageThatLosesTheStationSaysSoAndComesBackByItself) {
  const quint16 port = startPage();
  ASSERT_NE(port, 0);
  Chromium browser;
  QString why;
  ASSERT_TRUE(browser.start(QStringLiteral("http://127.0.0.1:%1/").arg(port), &why))
      << why.toStdString();
  ASSERT_TRUE(browser.waitUntil(QStringLiteral("document.body.dataset.pret === 'oui'")));
  const QString connection = QStringLiteral("document.getElementById('connexion').textContent");
  const QString state = QStringLiteral("document.getElementById('etat').textContent");
  station.send(QStringLiteral("start"));
  ASSERT_TRUE(browser.waitUntil(state + QStringLiteral(" === 'Comptage en cours'")));

  // A reading, and the page switched off just after it (well within the time a chart takes).
  station.send(QStringLiteral("echo on"));
  const qsizetype from = station.lines().size();
  station.send(QStringLiteral("poll 7"));
  ASSERT_TRUE(station.waitLine(QStringLiteral("record "), 15000, from));
  station.send(QStringLiteral("web off"));
  ASSERT_TRUE(browser.waitUntil(connection + QStringLiteral(".startsWith('Liaison perdue')")));
  EXPECT_EQ(browser.evaluate(state).toString(), QStringLiteral("État inconnu (connexion perdue)"));
  EXPECT_EQ(browser
                .evaluate(QStringLiteral("document.querySelector('#tableau tbody td:last-child')"
                                         ".textContent"))
                .toString(),
            QStringLiteral("7"));
  // Every row shown is counted by the statistics and the histogram.
  const int rows =
      browser.evaluate(QStringLiteral("document.querySelectorAll('#tableau tbody tr').length"))
          .toInt();
  EXPECT_GE(rows, 1);
  EXPECT_EQ(browser
                .evaluate(QStringLiteral("Chart.getChart('histogramme').data.datasets[0].data"
                                         ".reduce((a, b) => a + b, 0)"))
                .toInt(),
            rows);
  EXPECT_TRUE(
      browser.evaluate(QStringLiteral("document.getElementById('statistiques').textContent"))
          .toString()
          .contains(QStringLiteral("Nombre d'enregistrements N : %1\n").arg(rows)));

  poll(8);
  ASSERT_EQ(startPage(QString::number(port)), port);
  ASSERT_TRUE(browser.waitUntil(connection + QStringLiteral(".includes('retrouvée')"), 20000));
  // The state is the station's again, and what came meanwhile is there.
  EXPECT_EQ(browser.evaluate(state).toString(), QStringLiteral("Comptage en cours"));
  EXPECT_TRUE(browser.waitUntil(QStringLiteral(
      "document.querySelector('#tableau tbody td:last-child').textContent === '8'")));
}

// The page loads with no error in the browser's console: every file it asks for is there, the
// program's icon included, where the page says it is and where browsers look for it.
TEST_F(WebBrowserTest, PageLoadsWithoutAnyConsoleError) {
  const quint16 port = startPage();
  ASSERT_NE(port, 0);
  Chromium browser;
  QString why;
  ASSERT_TRUE(browser.start(QStringLiteral("http://127.0.0.1:%1/").arg(port), &why))
      << why.toStdString();
  ASSERT_TRUE(browser.waitUntil(QStringLiteral("document.body.dataset.pret === 'oui'")));
  // What the page logged so far comes when the domains are enabled.
  browser.call(QStringLiteral("Log.enable"));
  browser.call(QStringLiteral("Runtime.enable"));
  const QString icon =
      QStringLiteral("fetch(%1).then(r => r.status + ' ' + r.headers.get('Content-Type'))");
  EXPECT_EQ(
      browser
          .evaluate(icon.arg(QStringLiteral("document.querySelector('link[rel=\"icon\"]').href")))
          .toString(),
      QStringLiteral("200 image/svg+xml"));
  EXPECT_EQ(browser.evaluate(icon.arg(QStringLiteral("'/favicon.ico'"))).toString(),
            QStringLiteral("200 image/svg+xml"));
  // The browser's own log entries come on their own, ordered with nothing the test can send:
  // a short bound.
  pump(300);
  for (const QJsonObject& entry : browser.events(QStringLiteral("Log.entryAdded"))) {
    const QJsonObject e = entry.value(QStringLiteral("entry")).toObject();
    EXPECT_NE(e.value(QStringLiteral("level")).toString(), QStringLiteral("error"))
        << e.value(QStringLiteral("text")).toString().toStdString() << " "
        << e.value(QStringLiteral("url")).toString().toStdString();
  }
  for (const QJsonObject& call : browser.events(QStringLiteral("Runtime.consoleAPICalled")))
    EXPECT_NE(call.value(QStringLiteral("type")).toString(), QStringLiteral("error"));
  EXPECT_TRUE(browser.events(QStringLiteral("Runtime.exceptionThrown")).isEmpty());
}

}  // namespace
}  // namespace norva::test
