#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

const QString Description = u"Ravelin: карта точки, поиск адреса и обратное геокодирование "
                            "через веб-сервис карт.\n\n"
                            "Настройки читаются при запуске из переменных окружения, иначе из "
                            "$XDG_CONFIG_HOME/ravelin/ravelin.conf, раздел [service]:\n"
                            "  RAVELIN_SERVICE_URL (url): адрес сервиса; без него программа "
                            "берёт сервис, что отвечает на http://127.0.0.1:8765, а если такого "
                            "нет, запускает ravelin-mapd сама\n"
                            "  RAVELIN_STATICMAP_KEY (staticMapKey): ключ карт\n"
                            "  RAVELIN_GEOCODER_KEY (geocoderKey): ключ геокодера\n"
                            "  RAVELIN_LEGACY_CODEPAGE (legacyCodepage): кодировка ответов не "
                            "в UTF-8, по умолчанию windows-1251"_s;

void Print(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

} // namespace

std::optional<int> AnswerCommandLine(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    // The toolkit's own options are single-dash words (-platform, -stylesheet): read as
    // such, none of them is taken for -h or -v.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(Description);
    const QCommandLineOption help(
        { u"h"_s, u"help"_s, u"?"_s }, u"Показать эту справку и выйти."_s);
    const QCommandLineOption version({ u"v"_s, u"version"_s }, u"Показать версию и выйти."_s);
    parser.addOption(help);
    parser.addOption(version);
    // Unknown options are the toolkit's to judge, so a failed parse is no error here.
    parser.parse(arguments);

    if (parser.isSet(help)) {
        // Without an application object the parser cannot name the executable.
        const QString name = QFileInfo(arguments.value(0, u"ravelin"_s)).fileName();
        Print(parser.helpText().replace(u"<executable_name>"_s, name));
        return 0;
    }
    if (parser.isSet(version)) {
        Print(u"ravelin " RAVELIN_VERSION "\n"_s);
        return 0;
    }
    return std::nullopt;
}
