#include "mail/gmimesupport.h"

#include "mail/messagedecoder.h"

#include "mail/headertext.h"
#include "store/textutil.h"

#include <QStringDecoder>
#include <QStringList>
#include <QStringView>

namespace {

using namespace GMimeSupport;

// Text bytes in their declared charset (null when none is declared) as Unicode.
QString decodeText(QByteArray bytes, const char *declaredCharset)
{
    // A NUL cannot be stored in a text field; in mail text it is noise.
    bytes.removeIf([](char byte) { return byte == '\0'; });
    if (bytes.isEmpty())
        return {};
    // Valid UTF-8 declared as UTF-8, or not declared, is what the charset list below would give
    // unchanged: skip iconv, by far the costliest step for a large body. Decoding checks it in
    // the same pass; a leading byte order mark stays, as iconv keeps it. Declared as US-ASCII,
    // the list gives the text unchanged when it is ASCII, and else tries UTF-8 next: so does this.
    const bool utf8Expected = !declaredCharset || !*declaredCharset || g_ascii_strcasecmp(declaredCharset, "utf-8") == 0
        || g_ascii_strcasecmp(declaredCharset, "utf8") == 0 || g_ascii_strcasecmp(declaredCharset, "us-ascii") == 0;
    if (utf8Expected) {
        QStringDecoder fromUtf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        QString text = fromUtf8(bytes);
        if (!fromUtf8.hasError())
            return text;
    }
    const ParserOptionsPtr options = optionsTrying({declaredCharset, "UTF-8", AnsiCodePage});
    return takeUtf8(g_mime_utils_decode_8bit(options.get(), bytes.constData(), size_t(bytes.size())));
}

// Whether every line already ends with CR LF, the last one too: then there is nothing to change
// (and nothing to copy, which for a large body cost more than finding it out).
bool endsEveryLineWithCrLf(QStringView text)
{
    if (!text.endsWith(u'\n'))
        return false;
    for (qsizetype at = text.indexOf(u'\n'); at >= 0; at = text.indexOf(u'\n', at + 1)) {
        if (at == 0 || text.at(at - 1) != u'\r')
            return false;
    }
    return true;
}

// Every line of the text followed by CR LF, the last one too; CR LF and bare LF both end a line.
QString withCrLfLines(const QString &text)
{
    if (endsEveryLineWithCrLf(text))
        return text;
    QString body;
    body.reserve(text.size() + text.size() / 16 + 2);
    const QStringView view(text);
    qsizetype start = 0;
    while (start < view.size()) {
        qsizetype end = view.indexOf(u'\n', start);
        const qsizetype next = end < 0 ? view.size() : end + 1;
        if (end < 0)
            end = view.size();
        if (end > start && view.at(end - 1) == u'\r')
            --end;
        body += view.sliced(start, end - start);
        body += QStringLiteral("\r\n");
        start = next;
    }
    return body;
}

QByteArray bytesOf(GMimeStream *memoryStream)
{
    const GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memoryStream));
    return QByteArray(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
}

// The content of a leaf part with its transfer encoding undone.
QByteArray decodedContent(GMimePart *part)
{
    GMimeDataWrapper *content = g_mime_part_get_content(part);
    if (!content)
        return {};
    const GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, stream.get());
    return bytesOf(stream.get());
}

// The readable text of a body that is not a multipart.
QString textOf(GMimeObject *object)
{
    if (GMIME_IS_PART(object)) {
        return decodeText(decodedContent(GMIME_PART(object)),
                          g_mime_object_get_content_type_parameter(object, "charset"));
    }
    if (GMIME_IS_MESSAGE_PART(object)) {
        // A forwarded mail as the whole body: its lines as they stand.
        GMimeMessage *enclosed = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (!enclosed)
            return {};
        const GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new());
        g_mime_object_write_to_stream(GMIME_OBJECT(enclosed), nullptr, stream.get());
        return decodeText(bytesOf(stream.get()), nullptr);
    }
    return {};
}

// Type text/html written exactly so (letter case counts).
bool isHtml(GMimeContentType *type)
{
    return qstrcmp(g_mime_content_type_get_media_type(type), "text") == 0
        && qstrcmp(g_mime_content_type_get_media_subtype(type), "html") == 0;
}

// Type text/plain in any letter case.
bool isPlain(GMimeContentType *type)
{
    return g_ascii_strcasecmp(g_mime_content_type_get_media_type(type), "text") == 0
        && g_ascii_strcasecmp(g_mime_content_type_get_media_subtype(type), "plain") == 0;
}

// The last text part that is no attachment and whose type matches, nested multiparts included.
// An attached mail is a message of its own, so its parts are not searched.
GMimeObject *lastTextPart(GMimeMultipart *multipart, bool (*matches)(GMimeContentType *))
{
    GMimeObject *found = nullptr;
    const int count = g_mime_multipart_get_count(multipart);
    for (int index = 0; index < count; ++index) {
        GMimeObject *part = g_mime_multipart_get_part(multipart, index);
        if (GMIME_IS_MULTIPART(part)) {
            if (GMimeObject *nested = lastTextPart(GMIME_MULTIPART(part), matches))
                found = nested;
        } else if (GMIME_IS_TEXT_PART(part) && !g_mime_part_is_attachment(GMIME_PART(part))
                   && matches(g_mime_object_get_content_type(part))) {
            found = part;
        }
    }
    return found;
}

// A multipart's body is its last html text part; a mail without one (an alarm list sent as
// plain text with an attachment) gives its last plain text part.
QString bodyOf(GMimeObject *mimePart)
{
    if (!mimePart)
        return {};
    if (!GMIME_IS_MULTIPART(mimePart))
        return withCrLfLines(textOf(mimePart));
    GMimeObject *text = lastTextPart(GMIME_MULTIPART(mimePart), isHtml);
    if (!text)
        text = lastTextPart(GMIME_MULTIPART(mimePart), isPlain);
    return text ? withCrLfLines(textOf(text)) : QString();
}

// The charset the mail declares for its text: the top-level part's, or that of the first text
// part of a multipart.
const char *declaredCharset(GMimeObject *object)
{
    if (!object)
        return nullptr;
    if (GMIME_IS_MULTIPART(object)) {
        const int count = g_mime_multipart_get_count(GMIME_MULTIPART(object));
        for (int index = 0; index < count; ++index) {
            if (const char *charset = declaredCharset(g_mime_multipart_get_part(GMIME_MULTIPART(object), index)))
                return charset;
        }
        return nullptr;
    }
    return GMIME_IS_TEXT_PART(object) ? g_mime_object_get_content_type_parameter(object, "charset") : nullptr;
}

// The message's own headers, read from their raw values.
class HeaderReader {
public:
    HeaderReader(GMimeMessage *message, const char *textCharset)
        : m_headers(g_mime_object_get_header_list(GMIME_OBJECT(message))), m_text(QByteArray(textCharset))
    {
    }

    // The unfolded value; empty when the header is missing.
    QString text(const char *name) const
    {
        GMimeHeader *header = g_mime_header_list_get_header(m_headers, name);
        return header ? m_text.text(g_mime_header_get_raw_value(header)) : QString();
    }

    // The display text of every address in the headers of that name (a broken mail may repeat
    // one), in their order, group members in the group's place.
    QStringList addresses(const char *name) const
    {
        QStringList texts;
        const int count = g_mime_header_list_get_count(m_headers);
        for (int index = 0; index < count; ++index) {
            GMimeHeader *header = g_mime_header_list_get_header_at(m_headers, index);
            if (g_ascii_strcasecmp(g_mime_header_get_name(header), name) == 0)
                m_text.appendAddresses(g_mime_header_get_raw_value(header), texts);
        }
        return texts;
    }

private:
    GMimeHeaderList *m_headers;
    HeaderText m_text;
};

// The leading word of a header value, in lower case ("High (2)" gives "high").
QString leadingWord(const QString &value)
{
    qsizetype end = 0;
    while (end < value.size() && (value.at(end).isLetter() || value.at(end) == u'-'))
        ++end;
    return value.left(end).toLower();
}

// X-Priority states the level itself (1 to 5, often followed by a comment); Importance,
// Priority and X-MSMail-Priority state it in words. The first header that says something wins.
int priorityOf(const HeaderReader &headers)
{
    const QString level = Text::trimmed(headers.text("X-Priority"));
    qsizetype digits = 0;
    while (digits < level.size() && level.at(digits) >= u'0' && level.at(digits) <= u'9')
        ++digits;
    bool isNumber = false;
    const int value = level.left(digits).toInt(&isNumber);
    if (isNumber && value >= 1 && value <= 5)
        return value;

    static const struct {
        const char16_t *word;
        int priority;
    } Words[] = {{u"urgent", 1}, {u"high", 2}, {u"normal", 3}, {u"low", 4}, {u"non-urgent", 5}};
    for (const char *name : {"Importance", "Priority", "X-MSMail-Priority"}) {
        const QString word = leadingWord(Text::trimmed(headers.text(name)));
        for (const auto &entry : Words) {
            if (word == QStringView(entry.word))
                return entry.priority;
        }
    }
    return 3;
}

QDateTime localDateOf(GMimeMessage *message)
{
    GDateTime *date = g_mime_message_get_date(message);  // owned by the message; null when unreadable
    if (!date)
        return {};
    return QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date), Qt::LocalTime);
}

QString mimeTypeOf(GMimeObject *object)
{
    return object ? takeUtf8(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object))) : QString();
}

GObjectPtr<GMimeMessage> parsed(const QByteArray &rawMessage)
{
    const ParserOptionsPtr options = optionsTrying({"UTF-8", AnsiCodePage});
    const GObjectPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(rawMessage.constData(), size_t(rawMessage.size())));
    const GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    return GObjectPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), options.get()));
}

}  // namespace

namespace MessageDecoder {

MsgParts_Record decode(const QByteArray &rawMessage)
{
    MsgParts_Record parts;
    const GObjectPtr<GMimeMessage> message = parsed(rawMessage);
    if (!message)
        return parts;

    GMimeObject *mimePart = g_mime_message_get_mime_part(message.get());
    const HeaderReader headers(message.get(), declaredCharset(mimePart));
    parts.MsgID = headers.text("Message-ID");
    parts.MsgFrom = headers.addresses("From").value(0);
    parts.MsgCC = headers.addresses("Cc").join(QStringLiteral(", "));
    parts.MsgSubject = headers.text("Subject");
    parts.MsgOrganization = headers.text("Organization");
    parts.MsgReceiptRecipient = headers.addresses("Disposition-Notification-To").join(QStringLiteral(", "));
    parts.MsgDate = localDateOf(message.get());
    parts.MsgPriority = priorityOf(headers);
    parts.MsgContentType = mimeTypeOf(mimePart);
    parts.MsgBody = bodyOf(mimePart);
    return parts;
}

QStringList addresses(const QByteArray &rawMessage, const char *headerName)
{
    const GObjectPtr<GMimeMessage> message = parsed(rawMessage);
    if (!message)
        return {};
    return HeaderReader(message.get(), declaredCharset(g_mime_message_get_mime_part(message.get()))).addresses(headerName);
}

}  // namespace MessageDecoder
