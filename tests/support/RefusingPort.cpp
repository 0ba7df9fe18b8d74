/*
 * Binds a TCP socket to a loopback port but never calls listen on it, so connections to that port
 * are refused until the destructor closes the socket.
 */
#include "tests/support/RefusingPort.h"

#include <QtGlobal>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TRefusingPort::TRefusingPort()
{
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FSocket < 0)
        qFatal("no socket for a refusing port: %s", std::strerror(errno));
    // The zeroed address leaves the port at 0, so bind picks a free one and getsockname writes it
    // back here.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(FSocket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(FSocket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("no loopback port for a refusing port: %s", std::strerror(errno));
    FPort = ntohs(address.sin_port);
}

TRefusingPort::~TRefusingPort()
{
    ::close(FSocket);
}

QString TRefusingPort::BaseUrl() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(FPort);
}
