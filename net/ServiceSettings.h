#pragma once

#include <QByteArray>
#include <QString>

// What the requests need to know about the service. Keys go into request addresses
// unchanged and nowhere else: never into a log, a message or an error text.
struct TServiceSettings
{
    QString ServiceUrl
        = QStringLiteral("http://127.0.0.1:8765"); // scheme and host, no trailing "/"
    QString StaticMapKey;
    QString GeocoderKey;
    QByteArray LegacyCodepage = QByteArrayLiteral("windows-1251"); // of answers that are not UTF-8
};

// The settings in force for this run; the program sets them once at start.
const TServiceSettings &ServiceSettings();
void UseServiceSettings(TServiceSettings settings);
