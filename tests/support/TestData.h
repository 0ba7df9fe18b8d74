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

// Writes a file that a test reads or hands on; a file that cannot be written stops the
// test run. Returns the path.
inline QString WriteTestFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write the test file %s", qPrintable(path));
    return path;
}
