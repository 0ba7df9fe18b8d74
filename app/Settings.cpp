#include "app/Settings.h"

#include <QFile>
#include <QHash>

using namespace Qt::StringLiterals;

namespace {

// The [service] section of an INI file: "key = value" lines, ";" and "#" comment lines,
// a value optionally in double quotes. Written out by hand because QSettings turns a
// value with a comma into a list, and keys and addresses must arrive unchanged.
QHash<QString, QString> ReadServiceSection(const QString &path)
{
    QHash<QString, QString> values;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    bool inService = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            inService = line == "[service]"_L1;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inService || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        QString value = line.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        if (!values.contains(key))
            values.insert(key, value);
    }
    return values;
}

} // namespace

QString SettingsFilePath(const QProcessEnvironment &environment)
{
    QString base = environment.value(u"XDG_CONFIG_HOME"_s);
    if (base.isEmpty()) {
        const QString home = environment.value(u"HOME"_s);
        if (home.isEmpty())
            return QString();
        base = home + "/.config"_L1;
    }
    return base + "/ravelin/ravelin.conf"_L1;
}

TServiceSettings ReadSettings(const QProcessEnvironment &environment, const QString &settingsFile)
{
    const QHash<QString, QString> file = ReadServiceSection(settingsFile);
    const auto pick
        = [&](const QString &variable, const QString &fileKey, const QString &fallback) {
              const QString fromEnvironment = environment.value(variable).trimmed();
              if (!fromEnvironment.isEmpty())
                  return fromEnvironment;
              const QString fromFile = file.value(fileKey);
              return fromFile.isEmpty() ? fallback : fromFile;
          };

    const TServiceSettings defaults;
    TServiceSettings settings;
    settings.ServiceUrl = pick(u"RAVELIN_SERVICE_URL"_s, u"url"_s, defaults.ServiceUrl);
    while (settings.ServiceUrl.endsWith(u'/'))
        settings.ServiceUrl.chop(1);
    if (settings.ServiceUrl.isEmpty())
        settings.ServiceUrl = defaults.ServiceUrl;
    settings.StaticMapKey
        = pick(u"RAVELIN_STATICMAP_KEY"_s, u"staticMapKey"_s, defaults.StaticMapKey);
    settings.GeocoderKey = pick(u"RAVELIN_GEOCODER_KEY"_s, u"geocoderKey"_s, defaults.GeocoderKey);
    settings.LegacyCodepage = pick(u"RAVELIN_LEGACY_CODEPAGE"_s, u"legacyCodepage"_s,
        QString::fromLatin1(defaults.LegacyCodepage))
                                  .toLatin1();
    return settings;
}

void UseSettingsOfThisRun()
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    UseServiceSettings(ReadSettings(environment, SettingsFilePath(environment)));
}
