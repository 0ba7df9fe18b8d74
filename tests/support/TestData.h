#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// The bytes of a fixture under tests/data/. Needs the RAVELIN_TEST_DATA define that
// ravelin_add_test gives every test; a missing fixture stops the test run.
inline QByteArray ReadTestData(const QString &relativePath)
{
    QFile file(QStringLiteral(RAVELIN_TEST_DATA "/") + relativePath);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test fixture %s", qPrintable(file.fileName()));
    return file.readAll();
}
