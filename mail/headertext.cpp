#include "mail/gmimesupport.h"

#include "mail/headertext.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
#include <vector>

namespace {

using namespace GMimeSupport;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isWhitespace(char c)
{
    return isBlank(c) || c == '\r' || c == '\n';
}

bool isUtf8Name(QByteArrayView charset)
{
    return charset.compare("utf-8", Qt::CaseInsensitive) == 0 || charset.compare("utf8", Qt::CaseInsensitive) == 0;
}

// The value without the line ends of its folding (and of its last line).
QByteArray unfolded(QByteArrayView rawValue)
{
    QByteArray value;
    value.reserve(rawValue.size());
    for (const char c : rawValue) {
        if (c != '\r' && c != '\n')
            value += c;
    }
    return value;
}

// --- Charsets --------------------------------------------------------------------------------

// The bytes in that charset; nothing when iconv does not know it or it does not fit every byte.
std::optional<QString> convertedExactly(QByteArrayView bytes, const QByteArray &charset)
{
    const iconv_t converter = g_mime_iconv_open("UTF-8", charset.constData());
    if (converter == iconv_t(-1))
        return std::nullopt;
    QByteArray out(bytes.size() * 4 + 16, Qt::Uninitialized);
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = size_t(bytes.size());
    char *outAt = out.data();
    size_t outLeft = size_t(out.size());
    bool fits = true;
    for (;;) {
        if (iconv(converter, &in, &inLeft, &outAt, &outLeft) != size_t(-1)) {
            // A charset with shift states (ISO-2022-JP) may owe bytes for its end.
            iconv(converter, nullptr, nullptr, &outAt, &outLeft);
            break;
        }
        if (errno != E2BIG) {
            fits = false;
            break;
        }
        const qsizetype used = outAt - out.data();
        out.resize(out.size() * 2);
        outAt = out.data() + used;
        outLeft = size_t(out.size() - used);
    }
    // The converter goes back to GMime's cache, in its initial state.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    g_mime_iconv_close(converter);
    if (!fits)
        return std::nullopt;
    return QString::fromUtf8(out.constData(), outAt - out.constData());
}

// Length of the UTF-8 sequence that starts at `at`: 1 for ASCII, 2 to 4 for a valid multi-byte
// sequence, 0 for a byte that starts none.
int utf8SequenceLength(QByteArrayView bytes, qsizetype at)
{
    const uchar lead = uchar(bytes[at]);
    if (lead < 0x80)
        return 1;
    int length = 0;
    uchar low = 0x80;
    uchar high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;  // no UTF-16 surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    for (int index = 1; index < length; ++index) {
        const uchar next = uchar(bytes[at + index]);
        if (next < (index == 1 ? low : 0x80) || next > (index == 1 ? high : 0xbf))
            return 0;
    }
    return length;
}

// --- Encoded words ---------------------------------------------------------------------------

struct EncodedWord {
    QByteArrayView charset;  // without a language (charset*lang)
    char encoding;           // 'B' or 'Q'
    QByteArrayView text;
    qsizetype end;           // just after the closing "?="
};

// The encoded word =?charset?encoding?text?= that starts at `at`, if one does. The text may hold
// blanks (some mailers write them) but no '?'.
std::optional<EncodedWord> encodedWordAt(QByteArrayView source, qsizetype at)
{
    if (!source.sliced(at).startsWith("=?"))
        return std::nullopt;
    qsizetype at2 = at + 2;
    while (at2 < source.size() && source[at2] != '?' && !isWhitespace(source[at2]))
        ++at2;
    if (at2 == at + 2 || at2 + 2 >= source.size() || source[at2] != '?' || source[at2 + 2] != '?')
        return std::nullopt;
    const char encoding = char(source[at2 + 1] & ~0x20);
    if (encoding != 'B' && encoding != 'Q')
        return std::nullopt;
    const qsizetype textStart = at2 + 3;
    const qsizetype question = source.indexOf('?', textStart);
    if (question < 0 || question + 1 >= source.size() || source[question + 1] != '=')
        return std::nullopt;
    QByteArrayView charset = source.sliced(at + 2, at2 - at - 2);
    if (const qsizetype star = charset.indexOf('*'); star >= 0)
        charset = charset.first(star);
    if (charset.isEmpty())
        return std::nullopt;
    return EncodedWord{charset, encoding, source.sliced(textStart, question - textStart), question + 2};
}

int hexValue(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

// The bytes one encoded word stands for, decoded on its own: a base64 text ends with its own
// padding. Characters that do not belong to the encoding are skipped (base64) or kept (Q).
QByteArray wordBytes(const EncodedWord &word)
{
    if (word.encoding == 'B')
        return QByteArray::fromBase64(word.text.toByteArray());
    QByteArray bytes;
    bytes.reserve(word.text.size());
    const QByteArrayView text = word.text;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '_') {
            bytes += ' ';
        } else if (c == '=' && at + 2 < text.size() && hexValue(text[at + 1]) >= 0 && hexValue(text[at + 2]) >= 0) {
            bytes += char(hexValue(text[at + 1]) * 16 + hexValue(text[at + 2]));
            at += 2;
        } else {
            bytes += c;
        }
    }
    return bytes;
}

// --- Address lists ---------------------------------------------------------------------------

struct Token {
    enum Kind { Word, Quoted, Literal, Special };
    Kind kind;
    QByteArrayView text;  // Quoted: between the quotes, escapes still in; Literal: with brackets
    bool spaceBefore;     // blanks or a comment stand before it
    bool commentBefore;   // a comment stands before it
};

bool isSpecial(char c)
{
    return c == '<' || c == '>' || c == ',' || c == ':' || c == ';' || c == '@' || c == '.' || c == ']';
}

bool isSpecial(const Token &token, char c)
{
    return token.kind == Token::Special && token.text[0] == c;
}

bool isAtOrDot(const Token &token)
{
    return isSpecial(token, '@') || isSpecial(token, '.');
}

// Index just after the comment that starts at `at`; comments nest.
qsizetype afterComment(QByteArrayView source, qsizetype at)
{
    int depth = 0;
    for (; at < source.size(); ++at) {
        if (source[at] == '\\')
            ++at;
        else if (source[at] == '(')
            ++depth;
        else if (source[at] == ')' && --depth == 0)
            return at + 1;
    }
    return source.size();
}

// The lexical tokens of an address list (RFC 5322), comments dropped. An encoded word is kept
// whole in its word, whatever characters its text holds.
std::vector<Token> tokensOf(QByteArrayView source)
{
    std::vector<Token> tokens;
    bool space = false;
    bool comment = false;
    qsizetype at = 0;
    while (at < source.size()) {
        const char c = source[at];
        if (isWhitespace(c)) {
            space = true;
            ++at;
            continue;
        }
        if (c == '(') {
            at = afterComment(source, at);
            space = comment = true;
            continue;
        }
        qsizetype end = at + 1;
        Token token{Token::Special, source.sliced(at, 1), space, comment};
        if (c == '"') {
            while (end < source.size() && source[end] != '"')
                end += source[end] == '\\' ? 2 : 1;
            end = qMin(end, source.size());
            token.kind = Token::Quoted;
            token.text = source.sliced(at + 1, end - at - 1);
            end = qMin(end + 1, source.size());
        } else if (c == '[') {
            const qsizetype close = source.indexOf(']', at);
            end = close < 0 ? source.size() : close + 1;
            token.kind = Token::Literal;
            token.text = source.sliced(at, end - at);
        } else if (!isSpecial(c)) {
            end = at;
            while (end < source.size()) {
                if (const std::optional<EncodedWord> word = encodedWordAt(source, end)) {
                    end = word->end;
                    continue;
                }
                const char next = source[end];
                if (isWhitespace(next) || next == '(' || next == '"' || next == '[' || isSpecial(next))
                    break;
                ++end;
            }
            token.kind = Token::Word;
            token.text = source.sliced(at, end - at);
        }
        tokens.push_back(token);
        space = comment = false;
        at = end;
    }
    return tokens;
}

using TokenSpan = std::span<const Token>;

QByteArray unescaped(QByteArrayView quoted)
{
    QByteArray text;
    text.reserve(quoted.size());
    for (qsizetype at = 0; at < quoted.size(); ++at) {
        if (quoted[at] == '\\' && at + 1 < quoted.size())
            ++at;
        text += quoted[at];
    }
    return text;
}

// A display name: its words with one blank where the mail has blanks or a comment, quoted
// strings without their quotes and escapes. Encoded words are decoded (also inside quoted
// strings, as mailers write them); a comment keeps its neighbours apart, blanks alone do not.
template <typename Decode> QString phraseText(TokenSpan tokens, Decode decode)
{
    QString text;
    QByteArray bytes;
    for (const Token &token : tokens) {
        if (token.commentBefore && !bytes.isEmpty()) {
            text += decode(bytes);
            bytes.clear();
        }
        if (token.spaceBefore && (!bytes.isEmpty() || !text.isEmpty()))
            bytes += ' ';
        bytes += token.kind == Token::Quoted ? unescaped(token.text) : token.text.toByteArray();
    }
    return text + decode(bytes);
}

// An address's bytes as the mail writes them, without comments and without the blanks around
// '@' and '.'; quoted strings keep their quotes.
QByteArray addressBytes(TokenSpan tokens)
{
    QByteArray bytes;
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        const Token &token = tokens[index];
        if (index > 0 && token.spaceBefore && !isAtOrDot(token) && !isAtOrDot(tokens[index - 1]))
            bytes += ' ';
        if (token.kind == Token::Quoted)
            bytes += '"' + token.text.toByteArray() + '"';
        else
            bytes += token.text.toByteArray();
    }
    return bytes;
}

// One mailbox of an address list, not yet decoded.
struct RawMailbox {
    TokenSpan name;
    QByteArray address;
    bool angle = false;  // the address stands in angle brackets, empty or not
};

// The mailboxes of one element of an address list: one, or several addr-specs with only blanks
// between them where a mailer left out the commas.
std::vector<RawMailbox> mailboxesOf(TokenSpan element)
{
    if (element.empty())
        return {};
    const auto angle = std::find_if(element.begin(), element.end(), [](const Token &t) { return isSpecial(t, '<'); });
    if (angle != element.end()) {
        const auto close = std::find_if(angle, element.end(), [](const Token &t) { return isSpecial(t, '>'); });
        TokenSpan address(angle + 1, close);
        // An obsolete source route (<@relay,@relay:user@host>) is no part of the address.
        if (!address.empty() && isSpecial(address.front(), '@')) {
            const auto colon = std::find_if(address.rbegin(), address.rend(), [](const Token &t) { return isSpecial(t, ':'); });
            if (colon != address.rend())
                address = TokenSpan(colon.base(), address.end());
        }
        return {{TokenSpan(element.begin(), angle), addressBytes(address), true}};
    }
    std::vector<TokenSpan> pieces;
    auto start = element.begin();
    for (auto at = element.begin() + 1; at < element.end(); ++at) {
        if (at->spaceBefore && !isAtOrDot(*at) && !isAtOrDot(*(at - 1))) {
            pieces.emplace_back(start, at);
            start = at;
        }
    }
    pieces.emplace_back(start, element.end());
    const auto hasAt = [](TokenSpan piece) {
        return std::any_of(piece.begin(), piece.end(), [](const Token &t) { return isSpecial(t, '@'); });
    };
    if (std::count_if(pieces.begin(), pieces.end(), hasAt) < 2)
        return {{TokenSpan(), addressBytes(element), false}};
    std::vector<RawMailbox> mailboxes;
    for (TokenSpan piece : pieces)
        mailboxes.push_back({TokenSpan(), addressBytes(piece), false});
    return mailboxes;
}

// A display name is written in double quotes when it holds one of the specials of RFC 5322.
QString displayName(const QString &name)
{
    static const QString Specials = QStringLiteral("()<>@,:;.\\\"[]");
    bool needsQuotes = false;
    for (const QChar c : name)
        needsQuotes = needsQuotes || Specials.contains(c);
    if (!needsQuotes)
        return name;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : name) {
        if (c == u'"' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    return quoted + u'"';
}

}  // namespace

HeaderText::HeaderText(QByteArray textCharset) : m_textCharset(std::move(textCharset)) {}

QString HeaderText::text(QByteArrayView rawValue) const
{
    const QByteArray value = unfolded(rawValue);
    const bool blankFirst = !value.isEmpty() && isBlank(value.front());
    return decoded(QByteArrayView(value).sliced(blankFirst ? 1 : 0));
}

void HeaderText::appendAddresses(QByteArrayView rawValue, QStringList &texts) const
{
    const QByteArray value = unfolded(rawValue);
    const std::vector<Token> tokens = tokensOf(value);  // views into value
    const auto append = [&](TokenSpan element) {
        for (const RawMailbox &mailbox : mailboxesOf(element)) {
            const QString name = phraseText(mailbox.name, [this](QByteArrayView bytes) { return decoded(bytes); });
            const QString address = undeclared8Bit(mailbox.address);
            if (!name.isEmpty())
                texts << displayName(name) + QStringLiteral(" <") + address + u'>';
            else if (!address.isEmpty())
                texts << address;
            else if (mailbox.angle)
                texts << QStringLiteral("<>");
        }
    };
    // Commas and a group's closing ';' end an element, except inside angle brackets (source
    // routes); a group's name up to its ':' is dropped.
    bool inAngle = false;
    auto start = tokens.begin();
    for (auto at = tokens.begin(); at != tokens.end(); ++at) {
        if (at->kind != Token::Special)
            continue;
        const char c = at->text[0];
        if (inAngle) {
            inAngle = c != '>';
        } else if (c == '<') {
            inAngle = true;
        } else if (c == ',' || c == ';') {
            append(TokenSpan(start, at));
            start = at + 1;
        } else if (c == ':') {
            start = at + 1;
        }
    }
    append(TokenSpan(start, tokens.end()));
}

QString HeaderText::decoded(QByteArrayView text) const
{
    QString result;
    QByteArray runBytes;  // the decoded bytes of a run of neighbouring words in one charset
    QByteArrayView runCharset;
    bool inRun = false;
    const auto endRun = [&] {
        if (inRun)
            result += inCharset(runBytes, runCharset);
        runBytes.clear();
        inRun = false;
    };
    const auto appendPlain = [&](QByteArrayView plain) {
        if (!plain.isEmpty())
            result += undeclared8Bit(plain);
    };

    qsizetype plainStart = 0;
    qsizetype searchFrom = 0;
    for (qsizetype at; (at = text.indexOf("=?", searchFrom)) >= 0;) {
        const std::optional<EncodedWord> word = encodedWordAt(text, at);
        if (!word) {
            searchFrom = at + 1;
            continue;
        }
        const QByteArrayView between = text.sliced(plainStart, at - plainStart);
        const bool onlyBlanks = std::all_of(between.begin(), between.end(), isBlank);
        if (!inRun || !onlyBlanks) {
            endRun();
            appendPlain(between);
        }
        if (inRun && runCharset.compare(word->charset, Qt::CaseInsensitive) != 0)
            endRun();
        runCharset = word->charset;
        inRun = true;
        runBytes += wordBytes(*word);
        plainStart = searchFrom = word->end;
    }
    endRun();
    appendPlain(text.sliced(plainStart));
    // A NUL cannot be stored in a text field; an encoded word can hold one.
    result.remove(QChar(u'\0'));
    return result;
}

QString HeaderText::inCharset(QByteArrayView bytes, QByteArrayView charset) const
{
    if (!isUtf8Name(charset)) {
        if (std::optional<QString> text = convertedExactly(bytes, charset.toByteArray()))
            return *text;
    }
    return undeclared8Bit(bytes);
}

QString HeaderText::undeclared8Bit(QByteArrayView bytes) const
{
    if (bytes.isValidUtf8())
        return QString::fromUtf8(bytes);
    if (!m_textCharset.isEmpty() && !isUtf8Name(m_textCharset)) {
        if (std::optional<QString> text = convertedExactly(bytes, m_textCharset))
            return *text;
    }
    // UTF-8 where the bytes are, the rest in the charsets a body falls back to. ASCII belongs to
    // the stretch it stands in.
    const ParserOptionsPtr options = optionsTrying({m_textCharset.constData(), AnsiCodePage});
    enum class Stretch { Ascii, Utf8, Other };
    QString text;
    qsizetype start = 0;
    Stretch stretch = Stretch::Ascii;
    const auto appendStretch = [&](qsizetype end) {
        const QByteArrayView part = bytes.sliced(start, end - start);
        text += stretch == Stretch::Other
            ? takeUtf8(g_mime_utils_decode_8bit(options.get(), part.data(), size_t(part.size())))
            : QString::fromUtf8(part);
        start = end;
    };
    for (qsizetype at = 0; at < bytes.size();) {
        const int length = utf8SequenceLength(bytes, at);
        if (length == 1) {
            ++at;
            continue;
        }
        const Stretch kind = length > 1 ? Stretch::Utf8 : Stretch::Other;
        if (stretch != Stretch::Ascii && kind != stretch)
            appendStretch(at);
        stretch = kind;
        at += qMax(length, 1);
    }
    appendStretch(bytes.size());
    return text;
}
