/*
 * Supplies the message list with its table, key, columns and headings, and turns each fetched row
 * into display cells. The last cell is computed: it replaces the body text with the number of
 * bytes it takes in UTF-8.
 */
#include "app/messagelistmodel.h"

namespace {

// Bytes the text takes in UTF-8, without making the UTF-8 copy.
qsizetype utf8Length(QStringView text)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80)
            bytes += 1;
        else if (c < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            // A surrogate pair is one character of four bytes, so the low half is skipped. A half
            // without its partner counts 3 below.
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}

}  // namespace

// The "Bytes" column shows the size of the stored body (Msg_Bytes is always 0).
MessageListModel::MessageListModel(QObject *parent)
    : PagedTableModel(QStringLiteral(R"("eMailMsg_Table")"), QStringLiteral("eMailNum"),
                      {QStringLiteral("Msg_Priority"), QStringLiteral("Msg_Subject"), QStringLiteral("Msg_From"),
                       QStringLiteral("Msg_DateStr"), QStringLiteral("MsgProcessStr"), QStringLiteral("Msg_Body")},
                      {{"Num", Qt::AlignCenter},
                       {"Priority", Qt::AlignCenter},
                       {"Subject ", Qt::AlignLeft | Qt::AlignVCenter},
                       {"From", Qt::AlignCenter},
                       {"eMail Date", Qt::AlignCenter},
                       {"eMail Processed Date", Qt::AlignCenter},
                       {"Bytes", Qt::AlignLeft | Qt::AlignVCenter}},
                      parent)
{
}

// The values come with the key first and then the constructor's columns in their order, which puts
// Msg_Body at 6. The cells must follow the order of the headings.
QVector<QVariant> MessageListModel::cellsOf(const QVariantList &values) const
{
    return {values.at(0), values.at(1), values.at(2), values.at(3), values.at(4), values.at(5),
            QVariant(utf8Length(values.at(6).toString()))};
}
