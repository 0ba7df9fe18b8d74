// A program that starts the local service the way ravelin does and prints the service's
// process id; it ends when its standard input closes, unless it is killed first.

#include "app/LocalService.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    const QCoreApplication application(argc, argv);
    if (argc != 2)
        return 2;
    const TLocalService service(QString::fromLocal8Bit(argv[1]), {}, std::chrono::seconds(60));
    std::cout << service.ProcessId() << std::endl;
    std::string line;
    std::getline(std::cin, line);
    return 0;
}
