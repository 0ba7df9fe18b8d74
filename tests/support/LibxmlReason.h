#pragma once

#include <QByteArray>
#include <QString>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>

// The reason libxml2 itself gives for a document that does not parse: the message of its
// first fatal error, else of its first error, without its line end. Tests compare the
// library's part of an error text with it and the project's own part exactly, so that
// another libxml2 with other words does not fail them.
inline QString LibxmlReason(const QByteArray &xml)
{
    struct TFirst
    {
        QString Fatal;
        QString Error;
    } first;
    xmlSetStructuredErrorFunc(&first, [](void *context, xmlErrorPtr error) {
        auto *seen = static_cast<TFirst *>(context);
        if (error == nullptr || error->level < XML_ERR_ERROR)
            return;
        QString &slot = error->level == XML_ERR_FATAL ? seen->Fatal : seen->Error;
        if (slot.isEmpty())
            slot = QString::fromUtf8(error->message);
    });
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (context != nullptr) {
        xmlFreeDoc(xmlCtxtReadMemory(context, xml.constData(),
            static_cast<int>(qMin<qsizetype>(xml.size(), INT_MAX)), nullptr, nullptr,
            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
        xmlFreeParserCtxt(context);
    }
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    QString reason = first.Fatal.isEmpty() ? first.Error : first.Fatal;
    while (reason.endsWith(u'\n') || reason.endsWith(u'\r'))
        reason.chop(1);
    return reason;
}
