/*
 * Collects the service settings from the environment, the INI file and the built-in defaults, in
 * that order. SettingOf decides between the first two for one setting, and ReadSettings adds the
 * default. UseSettingsOfThisRun installs the result, and RunProgram calls it before creating the
 * window, whose construction already sends requests.
 */
#include "app/Settings.h"

#include "common/IniFile.h"

using namespace Qt::StringLiterals;

namespace {

// One setting from the environment, else from the file's values; empty when neither has it.
QString SettingOf(const QProcessEnvironment &environment, const QHash<QString, QString> &file,
    const QString &variable, const QString &fileKey)
{
    // Trimming comes before the test, so a variable holding only blanks also falls through to the
    // file.
    const QString fromEnvironment = environment.value(variable).trimmed();
    return fromEnvironment.isEmpty() ? file.value(fileKey) : fromEnvironment;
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
    // Read once here, then shared by the lookups below through the lambda's reference capture.
    const QHash<QString, QString> file = ReadIniSection(settingsFile, u"service"_s);
    const auto pick
        = [&](const QString &variable, const QString &fileKey, const QString &fallback) {
              const QString value = SettingOf(environment, file, variable, fileKey);
              return value.isEmpty() ? fallback : value;
          };

    const TServiceSettings defaults;
    TServiceSettings settings;
    settings.ServiceUrl = pick(u"RAVELIN_SERVICE_URL"_s, u"url"_s, defaults.ServiceUrl);
    // Removes every trailing slash, not just one. A value made only of slashes ends up empty, and
    // the default address takes its place.
    while (settings.ServiceUrl.endsWith(u'/'))
        settings.ServiceUrl.chop(1);
    if (settings.ServiceUrl.isEmpty())
        settings.ServiceUrl = defaults.ServiceUrl;
    settings.StaticMapKey
        = pick(u"RAVELIN_STATICMAP_KEY"_s, u"staticMapKey"_s, defaults.StaticMapKey);
    settings.GeocoderKey = pick(u"RAVELIN_GEOCODER_KEY"_s, u"geocoderKey"_s, defaults.GeocoderKey);
    // The code page is kept as bytes, so the default is widened to QString for pick and the chosen
    // value is narrowed again.
    settings.LegacyCodepage = pick(u"RAVELIN_LEGACY_CODEPAGE"_s, u"legacyCodepage"_s,
        QString::fromLatin1(defaults.LegacyCodepage))
                                  .toLatin1();
    return settings;
}

bool ServiceUrlConfigured(const QProcessEnvironment &environment, const QString &settingsFile)
{
    // The defaults are left out on purpose: they would make the answer true even when nobody had
    // set an address.
    return !SettingOf(
        environment, ReadIniSection(settingsFile, u"service"_s), u"RAVELIN_SERVICE_URL"_s, u"url"_s)
                .isEmpty();
}

void UseSettingsOfThisRun()
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    UseServiceSettings(ReadSettings(environment, SettingsFilePath(environment)));
}
