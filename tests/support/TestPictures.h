#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>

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
