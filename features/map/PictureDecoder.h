#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>

// Turns the body of a static-map answer into a picture. Failures carry a code of the
// HRESULT family, so that a failure without a description still has a text of its own.

// The bytes start like none of the formats below.
inline constexpr std::uint32_t PictureUnknownFormat = 0x80004005;
// The header asks for a picture larger than MaxPictureBytes.
inline constexpr std::uint32_t PictureTooLarge = 0x8007000E;
// The reader could not make a picture, or made one larger than its header said.
inline constexpr std::uint32_t PictureInvalid = 0x800A01E1;

// The most memory one decoded picture may take, at four bytes a pixel. Maps are 640x640.
inline constexpr qint64 MaxPictureBytes = 64 * 1024 * 1024;

// The most scans a JPEG may have. A progressive file has a few dozen at most, but each
// scan costs a pass over the whole picture even when it carries no data.
inline constexpr qint64 MaxJpegScans = 100;

// Decodes BMP, GIF, JPEG, ICO or PNG, recognised from their first bytes; no other
// reader is ever tried. The picture's size, and a JPEG's number of scans, are checked
// before any pixel is decoded. Raises ERavelinError with the text of DecodingErrorText.
QImage DecodePicture(const QByteArray &bytes);

// The description without its trailing blanks, control characters and full stops; where
// nothing is left, "OLE error " and the code as eight upper-case hexadecimal digits.
QString DecodingErrorText(const QString &description, std::uint32_t code);
