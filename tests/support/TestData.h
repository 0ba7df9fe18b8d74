#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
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

// A PNG of one colour and that size, as a static-map answer.
inline QByteArray PngPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}
