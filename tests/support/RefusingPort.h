#pragma once

#include <QString>

// A loopback port that refuses every connection: a socket bound to it that does not
// listen. Held for its lifetime, so no other process can take the port meanwhile, as it
// could the port of a server that has gone.
class TRefusingPort
{
public:
    TRefusingPort();
    ~TRefusingPort();
    TRefusingPort(const TRefusingPort &) = delete;
    TRefusingPort &operator=(const TRefusingPort &) = delete;

    quint16 Port() const { return FPort; }
    // "http://127.0.0.1:PORT"
    QString BaseUrl() const;

private:
    int FSocket = -1;
    quint16 FPort = 0;
};
