#pragma once

#include "net/MemoryStream.h"

#include <QByteArray>
#include <QByteArrayView>

// Brings a geocoder answer into a form the XML parser reads correctly. An answer that
// starts with a byte-order mark, is valid UTF-8 or declares an encoding other than UTF-8
// in its XML declaration is left as it is; any other answer (one that declares UTF-8 or
// nothing and is not UTF-8) is taken to be in the legacy code page
// (ServiceSettings().LegacyCodepage) and converted to UTF-8. The position ends at the end.
// Raises ERavelinError when the legacy code page is unknown to the system.
void ConvertStreamToUtf8(TMemoryStream &stream);

// The encoding named by the XML declaration at the very start of an 8-bit or UTF-8
// document ("windows-1251" for <?xml version="1.0" encoding="windows-1251"?>), or an
// empty array when there is no declaration or it names none.
QByteArray DeclaredEncoding(QByteArrayView bytes);

// The bytes converted from the named code page to UTF-8; a byte sequence that the code
// page does not define becomes U+FFFD. Raises ERavelinError for an unknown code page.
QByteArray ConvertCodepageToUtf8(const QByteArray &bytes, const QByteArray &codepage);
