// Random bytes as a retrieved mail and as a sender text. Besides crashes, hangs and leaks it
// stops on a record the message table could not take as it is.
#include <gmime/gmime.h>

#include "mail/messagedecoder.h"
#include "store/customerlookup.h"

#include <cstddef>
#include <cstdint>

namespace {

bool storable(const QString &text)
{
    return !text.contains(QChar(u'\0'));
}

// Every line of a body ends in CR LF.
bool crLfLines(const QString &body)
{
    if (body.isEmpty())
        return true;
    if (!body.endsWith(QStringLiteral("\r\n")))
        return false;
    for (qsizetype at = body.indexOf(u'\n'); at >= 0; at = body.indexOf(u'\n', at + 1)) {
        if (at == 0 || body.at(at - 1) != u'\r')
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_mime_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const MsgParts_Record parts = MessageDecoder::decode(bytes);
    const bool sound = parts.MsgPriority >= 1 && parts.MsgPriority <= 5 && crLfLines(parts.MsgBody)
        && storable(parts.MsgID) && storable(parts.MsgFrom) && storable(parts.MsgCC) && storable(parts.MsgSubject)
        && storable(parts.MsgOrganization) && storable(parts.MsgReceiptRecipient) && storable(parts.MsgContentType)
        && storable(parts.MsgBody);
    if (!sound)
        __builtin_trap();

    CustomerLookup::customerKey(QString::fromUtf8(bytes));
    CustomerLookup::customerKey(parts.MsgFrom);
    return 0;
}
