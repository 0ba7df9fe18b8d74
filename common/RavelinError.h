#pragma once

#include <QString>

#include <exception>

// The one error type of the program. Handlers let it leave; the application object
// shows its message in the error box.
class ERavelinError : public std::exception
{
public:
    explicit ERavelinError(QString message);

    const QString &Message() const noexcept { return FMessage; }
    const char *what() const noexcept override { return FUtf8.constData(); }

private:
    QString FMessage;
    QByteArray FUtf8;
};
