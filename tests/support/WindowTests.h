#pragma once

#include "net/ServiceSettings.h"
#include "tests/support/TestData.h"
#include "tests/support/TestPictures.h"
#include "tests/support/TestServer.h"

#include <QTest>
#include <QWidget>

#include <memory>

// What the window tests share: the settings that point the window at a loopback server,
// the server's start-up answers, and the window shown and active. Header only, as
// the support library does not link Qt Widgets.

inline const QString TestStaticMapKey = QStringLiteral("static-key");
inline const QString TestGeocoderKey = QStringLiteral("geo-key");
// The first address of the reverse answer fixture.
inline const QString TestReverseAddress
    = QStringLiteral("Россия, Санкт-Петербург, Дворцовая площадь");

// Every request goes to baseUrl with the test keys.
inline void UseTestService(const QString &baseUrl)
{
    TServiceSettings settings;
    settings.ServiceUrl = baseUrl;
    settings.StaticMapKey = TestStaticMapKey;
    settings.GeocoderKey = TestGeocoderKey;
    UseServiceSettings(settings);
}

// The map as a 40x30 picture and the geocoder with the reverse answer fixture.
inline void ServeStartUp(TTestServer &server)
{
    server.SetReply("/staticmap", Reply(PngPicture(40, 30)));
    server.SetReply("/maps/geo", Reply(ReadTestData(QStringLiteral("app/reverse.xml"))));
}

// A new loopback server with the start-up answers, which every request now goes to.
inline std::unique_ptr<TTestServer> StartTestService()
{
    auto server = std::make_unique<TTestServer>();
    UseTestService(server->BaseUrl());
    ServeStartUp(*server);
    return server;
}

inline void ShowAndActivate(QWidget &window)
{
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
}
