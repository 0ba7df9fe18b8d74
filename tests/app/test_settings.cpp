/*
 * Checks how service settings are put together from environment variables and an ini-style file,
 * and where that file is looked for. Both tests are table driven: a _data slot fills the rows, and
 * the slot of the same name runs once per row with a QProcessEnvironment built from that row.
 * Settings are read through a path in a temporary directory that the rows share, while the search
 * for the file is checked on path strings alone.
 */
#include "app/Settings.h"
#include "tests/support/TestData.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TSettingsTest : public QObject
{
    Q_OBJECT

private:
    // Rows that have a config write it to the same ravelin.conf here, so one may be left over from
    // an earlier row. A row meant to run without a file therefore needs a different name.
    QTemporaryDir FDir;

private slots:
    void ReadsEachSettingFromTheFirstSourceThatHasIt_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("staticMapKey");
        QTest::addColumn<QString>("geocoderKey");
        QTest::addColumn<QByteArray>("codepage");

        const QByteArray fullConfig = "[service]\n"
                                      "url = http://maps.example:9000\n"
                                      "staticMapKey = file-static\n"
                                      "geocoderKey = file-geo\n"
                                      "legacyCodepage = KOI8-R\n";
        // The null QByteArray() means no file at all, not an empty one.
        QTest::newRow("defaults") << QStringList() << QByteArray() << u"http://127.0.0.1:8765"_s
                                  << QString() << QString() << QByteArray("windows-1251");
        QTest::newRow("file") << QStringList() << fullConfig << u"http://maps.example:9000"_s
                              << u"file-static"_s << u"file-geo"_s << QByteArray("KOI8-R");
        QTest::newRow("environment over file")
            << QStringList { u"RAVELIN_SERVICE_URL=http://env.example"_s,
                   u"RAVELIN_STATICMAP_KEY=env-static"_s, u"RAVELIN_GEOCODER_KEY=env-geo"_s,
                   u"RAVELIN_LEGACY_CODEPAGE=CP866"_s }
            << fullConfig << u"http://env.example"_s << u"env-static"_s << u"env-geo"_s
            << QByteArray("CP866");
        // Mixes three origins in one row: the geocoder key from the environment, the map key from
        // the file, the address and codepage from the defaults. Choosing one source for the whole
        // set would fail here.
        QTest::newRow("each setting on its own")
            << QStringList { u"RAVELIN_GEOCODER_KEY=env-geo"_s }
            << QByteArray("[service]\nstaticMapKey=file-static\n") << u"http://127.0.0.1:8765"_s
            << u"file-static"_s << u"env-geo"_s << QByteArray("windows-1251");
        QTest::newRow("empty variable counts as unset")
            << QStringList { u"RAVELIN_STATICMAP_KEY="_s } << fullConfig
            << u"http://maps.example:9000"_s << u"file-static"_s << u"file-geo"_s
            << QByteArray("KOI8-R");
        QTest::newRow("other sections and comments ignored")
            << QStringList()
            << QByteArray("; comment\n[other]\nurl=http://wrong\n[service]\n# url=http://wrong\n"
                          "url=http://right/\n[more]\ngeocoderKey=wrong\n")
            << u"http://right"_s << QString() << QString() << QByteArray("windows-1251");
        // Only the first = separates, and commas and semicolons belong to the value. Blanks around
        // it and the enclosing double quotes do go: "x y" in quotes gives x y.
        QTest::newRow("values kept verbatim")
            << QStringList()
            << QByteArray("[service]\nstaticMapKey = a,b;c=d \ngeocoderKey=\"x y\"\n")
            << u"http://127.0.0.1:8765"_s << u"a,b;c=d"_s << u"x y"_s << QByteArray("windows-1251");
        QTest::newRow("trailing slashes of the address")
            << QStringList { u"RAVELIN_SERVICE_URL=http://host:1//"_s } << QByteArray()
            << u"http://host:1"_s << QString() << QString() << QByteArray("windows-1251");
        // Without its slashes this address is empty, so the default is expected rather than an
        // empty string.
        QTest::newRow("an address of slashes only falls back")
            << QStringList { u"RAVELIN_SERVICE_URL=/"_s } << QByteArray()
            << u"http://127.0.0.1:8765"_s << QString() << QString() << QByteArray("windows-1251");
        // The last line is not valid UTF-8 and has no line end; the url read before it must
        // survive.
        QTest::newRow("malformed lines passed over")
            << QStringList() << QByteArray("[service]\n=x\nnoequals\nurl=http://ok\n\xff\xfe")
            << u"http://ok"_s << QString() << QString() << QByteArray("windows-1251");
    }

    void ReadsEachSettingFromTheFirstSourceThatHasIt()
    {
        QFETCH(QStringList, environment);
        QFETCH(QByteArray, config);

        QProcessEnvironment env;
        // Splits at the first = only, so a value may contain more of them. An entry ending in =
        // inserts the variable with an empty value, which the "empty variable" row relies on.
        for (const QString &entry : environment)
            env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        const QString path = config.isNull()
            ? FDir.filePath(u"missing.conf"_s)
            : WriteTestFile(FDir.filePath(u"ravelin.conf"_s), config);

        const TServiceSettings settings = ReadSettings(env, path);
        QTEST(settings.ServiceUrl, "url");
        QTEST(settings.StaticMapKey, "staticMapKey");
        QTEST(settings.GeocoderKey, "geocoderKey");
        QTEST(settings.LegacyCodepage, "codepage");
    }

    void FindsTheSettingsFile_data()
    {
        QTest::addColumn<QString>("xdgConfigHome");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("path");
        // HOME is set as well, so this row also proves which of the two wins.
        QTest::newRow("XDG_CONFIG_HOME")
            << u"/cfg"_s << u"/home/u"_s << u"/cfg/ravelin/ravelin.conf"_s;
        QTest::newRow("HOME") << QString() << u"/home/u"_s
                              << u"/home/u/.config/ravelin/ravelin.conf"_s;
        QTest::newRow("neither") << QString() << QString() << QString();
    }

    void FindsTheSettingsFile()
    {
        QFETCH(QString, xdgConfigHome);
        QFETCH(QString, home);
        QProcessEnvironment env;
        // An empty column stands for an absent variable, so nothing is inserted.
        if (!xdgConfigHome.isEmpty())
            env.insert(u"XDG_CONFIG_HOME"_s, xdgConfigHome);
        if (!home.isEmpty())
            env.insert(u"HOME"_s, home);
        QTEST(SettingsFilePath(env), "path");
    }
};

QTEST_GUILESS_MAIN(TSettingsTest)
#include "test_settings.moc"
