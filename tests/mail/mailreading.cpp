// Prints what the decoder reads from each mail file named on the command line, one JSON object
// a line, for differential_reading.py to hold against Python's email package.
#include <gmime/gmime.h>

#include "mail/messagedecoder.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cstdio>

// A file that cannot be opened is named on stderr and skipped; the remaining ones are still
// printed, and the exit status becomes 1.
int main(int argc, char **argv)
{
    g_mime_init();
    int result = 0;
    for (int index = 1; index < argc; ++index) {
        QFile file(QFile::decodeName(argv[index]));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", argv[index]);
            result = 1;
            continue;
        }
        const QByteArray raw = file.readAll();
        const MsgParts_Record parts = MessageDecoder::decode(raw);
        // The To addresses are parsed from the raw bytes, while the other mail fields come from
        // the decoded record. A date becomes seconds since the epoch and a missing one JSON null,
        // so that it cannot be mistaken for 0, which is 1970-01-01T00:00:00Z.
        const QJsonObject reading{
            {QStringLiteral("file"), QFileInfo(file).fileName()},
            {QStringLiteral("message_id"), parts.MsgID},
            {QStringLiteral("from"), parts.MsgFrom},
            {QStringLiteral("to"), MessageDecoder::addresses(raw, "To").join(QStringLiteral(", "))},
            {QStringLiteral("cc"), parts.MsgCC},
            {QStringLiteral("disposition_notification_to"), parts.MsgReceiptRecipient},
            {QStringLiteral("subject"), parts.MsgSubject},
            {QStringLiteral("organization"), parts.MsgOrganization},
            {QStringLiteral("date"), parts.MsgDate.isValid() ? QJsonValue(double(parts.MsgDate.toSecsSinceEpoch())) : QJsonValue()},
            {QStringLiteral("body"), parts.MsgBody},
        };
        // Compact output has no line breaks of its own, so the newline added here is the only one
        // and a reader can split on it.
        const QByteArray line = QJsonDocument(reading).toJson(QJsonDocument::Compact) + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    }
    g_mime_shutdown();
    return result;
}
