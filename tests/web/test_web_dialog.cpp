// SPDX-License-Identifier: GPL-3.0-or-later
// « Partage › Page web de la classe… » in the real main window: off by default, switched on and
// off from the dialog with the page's address as text and as a QR code, kept in the settings and
// switched on again at the next start; a port already taken gives one French message.
#include <QDir>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTcpServer>

#include "app/web_dialog.h"
#include "app/window_fixture.h"
#include "station/web_source.h"

namespace norva::test {
namespace {

using app::TWebPageDialog;
using app::WebPage;

class WebDialogTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    createWindow();
    WebPage::of(*form).setListenAddress(QStringLiteral("127.0.0.1"));
  }

  QAction* entry() { return form->findChild<QAction*>(QStringLiteral("PageWeb1")); }

  static quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.serverPort();
  }

  static int httpStatus(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray all;
    waitFor([&] {
      all += socket.readAll();
      return socket.state() == QAbstractSocket::UnconnectedState;
    });
    return all.startsWith("HTTP/1.1 ") ? all.mid(9, 3).toInt() : 0;
  }
};

TEST_F(WebDialogTest, SwitchedOnFromTheDialogKeptAndBackAtTheNextStart) {
  ASSERT_NE(entry(), nullptr);
  EXPECT_EQ(entry()->text().remove(QLatin1Char('&')), QStringLiteral("Page web de la classe…"));
  // Off by default, on port 8080.
  const app::WebPageSettings defaults = app::loadWebPageSettings();
  EXPECT_FALSE(defaults.active);
  EXPECT_EQ(defaults.port, 8080);
  settle();  // whatever the start-up left queued has run
  EXPECT_FALSE(WebPage::of(*form).isOn());

  const quint16 port = freePort();
  QString url;
  QSize qr;
  int status = 0;
  int urlPixels = 0;
  int textPixels = 0;
  bool urlWhole = false;
  ui.onDialog = [&](QDialog& dialog) {
    auto& d = dynamic_cast<TWebPageDialog&>(dialog);
    EXPECT_FALSE(d.ActiveCheck->isChecked());
    EXPECT_EQ(d.PortEdit->value(), 8080);
    d.PortEdit->setValue(port);
    d.ActiveCheck->click();
    url = d.UrlLabel->text();
    qr = d.QrLabel->pixmap().size();
    // The address in large letters, shown whole, beside the dialog's ordinary text.
    d.adjustSize();
    urlPixels = QFontInfo(d.UrlLabel->font()).pixelSize();
    textPixels = QFontInfo(d.AddressesLabel->font()).pixelSize();
    urlWhole = d.UrlLabel->width() >= d.UrlLabel->fontMetrics().horizontalAdvance(url);
    status = httpStatus(port);
    // As the teacher sees it, kept with the other artefacts.
    QDir().mkpath(QStringLiteral(NORVA_WEB_ARTEFACTS));
    d.adjustSize();
    d.grab().save(QStringLiteral(NORVA_WEB_ARTEFACTS "/dialog.png"));
    return int(QDialog::Accepted);
  };
  entry()->trigger();
  EXPECT_TRUE(ui.errors.isEmpty()) << ui.errors.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(url, QStringLiteral("http://127.0.0.1:%1/").arg(port));
  EXPECT_EQ(status, 200);
  // Big enough to be read across a room once projected: about half the screen's height.
  const int screenHeight = QGuiApplication::primaryScreen()->availableGeometry().height();
  EXPECT_GE(qr.height(), screenHeight * 4 / 10) << qr.height() << " / " << screenHeight;
  EXPECT_GE(urlPixels, std::max(32, screenHeight / 20)) << "ordinary text: " << textPixels;
  EXPECT_GE(urlPixels, 2 * textPixels);
  EXPECT_TRUE(urlWhole);
  const app::WebPageSettings stored = app::loadWebPageSettings();
  EXPECT_TRUE(stored.active);
  EXPECT_EQ(stored.port, port);

  // The next start serves it again by itself.
  form.reset();
  createWindow();
  WebPage::of(*form).setListenAddress(QStringLiteral("127.0.0.1"));
  ASSERT_TRUE(waitFor([&] { return WebPage::of(*form).isOn(); }));
  EXPECT_EQ(WebPage::of(*form).port(), port);
  EXPECT_EQ(httpStatus(port), 200);

  // Switched off: nothing listens any more, and it stays off.
  ui.onDialog = [&](QDialog& dialog) {
    auto& d = dynamic_cast<TWebPageDialog&>(dialog);
    EXPECT_TRUE(d.ActiveCheck->isChecked());
    d.ActiveCheck->click();
    EXPECT_TRUE(d.QrLabel->pixmap().isNull());
    return int(QDialog::Accepted);
  };
  entry()->trigger();
  EXPECT_FALSE(WebPage::of(*form).isOn());
  EXPECT_EQ(httpStatus(port), 0);
  EXPECT_FALSE(app::loadWebPageSettings().active);
}

TEST_F(WebDialogTest, PortTakenGivesOneFrenchMessageAndStaysOff) {
  QTcpServer other;
  ASSERT_TRUE(other.listen(QHostAddress(QHostAddress::LocalHost), 0));
  bool checked = true;
  ui.onDialog = [&](QDialog& dialog) {
    auto& d = dynamic_cast<TWebPageDialog&>(dialog);
    d.PortEdit->setValue(other.serverPort());
    d.ActiveCheck->click();
    checked = d.ActiveCheck->isChecked();
    return int(QDialog::Accepted);
  };
  entry()->trigger();
  ASSERT_EQ(ui.errors.size(), 1);
  EXPECT_EQ(ui.errors[0],
            QStringLiteral("Le port %1 est déjà utilisé par un autre programme : la page web de "
                           "la classe n'est pas ouverte. Choisissez un autre port dans Partage › "
                           "Page web de la classe…")
                .arg(other.serverPort()));
  EXPECT_FALSE(checked);
  EXPECT_FALSE(WebPage::of(*form).isOn());
  EXPECT_FALSE(app::loadWebPageSettings().active);
}

// What the page says of the station follows the station as the window's controls are pressed.
TEST_F(WindowTest, PageSourceFollowsTheStationsState) {
  struct Case {
    bool cts;
    bool start;
    web::StationState state;
  };
  const Case cases[] = {
      {true, false, web::StationState::Stopped},
      {true, true, web::StationState::Counting},
      {false, false, web::StationState::CounterAbsent},
  };
  for (const Case& c : cases) {
    form.reset();
    counter::SimulatedCounter::removeAll();
    const auto counter = device(QStringLiteral("sim:a"), c.cts);
    declarePorts({QStringLiteral("sim:a")});
    startWindow();
    app::StationPageSource source(form->station);
    int changes = 0;
    QObject::connect(&source, &web::PageSource::stateChanged, [&] { ++changes; });
    if (c.start) {
      form->Button2->click();
      EXPECT_EQ(changes, 1);
    }
    EXPECT_EQ(source.state(), c.state) << int(c.state);
    EXPECT_EQ(&source.records(), &form->station.series().records());
    EXPECT_FALSE(source.stationName().isEmpty());
    if (c.start) {
      form->Button3->click();
      EXPECT_EQ(source.state(), web::StationState::Stopped);
      EXPECT_EQ(changes, 2);
    }
  }
}

}  // namespace
}  // namespace norva::test
