/*
 * Checks the record that MessageDecoder::decode() returns, first with small mails written in the
 * code and then with sample files. The larger suites are tables: a struct holds an input and what
 * is expected of it, a PrintTo() overload gives the case a readable form in the test output, and
 * an INSTANTIATE block supplies the rows. Header cases are written with LF and go through mail(),
 * while body cases spell out their own line ends, since those are part of what is tested. The
 * sample files are decoded both as they are on disk and with CR LF throughout, and the two results
 * must agree.
 */
#include "mail/messagedecoder.h"

#include "testdatabase.h"

#include <QFile>

#include <gtest/gtest.h>
#include <string>

namespace {

// A mail as the POP3 client hands it over: written here with LF, sent with CR LF.
QByteArray mail(const std::string &lfText)
{
    // The text must hold bare LF only: a CR LF already in it would become CR CR LF. Going through
    // std::string keeps any 8-bit bytes of the headers as they are.
    return QByteArray::fromStdString(lfText).replace("\n", "\r\n");
}

// Bare LF becomes CR LF; CR LF stays.
QByteArray withCrLf(QByteArray bytes)
{
    // The first step brings both kinds of line end down to LF, so that the second cannot double a
    // CR: "a\r\nb\n" becomes "a\nb\n" and then "a\r\nb\r\n". The array is taken by value because
    // replace() changes it in place.
    return bytes.replace("\r\n", "\n").replace("\n", "\r\n");
}

// The headers are either empty or end in LF. The LF in front of "Body" then forms the empty line
// that ends the header block; without a closing LF it would only end the last header, and "Body"
// would be read as part of the headers.
MsgParts_Record decodeWithHeaders(const std::string &headers)
{
    return MessageDecoder::decode(mail("From: someone@example.com\n" + headers + "\nBody\n"));
}

// Comparing in UTC makes the expected texts independent of the machine's time zone. An invalid
// date gives "no date", the same words that the sample table uses for a mail without a readable
// one.
std::string utcText(const QDateTime &value)
{
    return value.isValid() ? value.toUTC().toString(Qt::ISODate).toStdString() : std::string("no date");
}

struct PriorityCase {
    const char *headers;
    int priority;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay in the
// same namespace as the struct. Without it the parameter would be shown as a dump of the struct's
// bytes, in which the strings are mere pointers.
void PrintTo(const PriorityCase &c, std::ostream *out)
{
    *out << c.headers;
}

class Priority : public ::testing::TestWithParam<PriorityCase> {};

// Where a case has two headers, the earlier one decides if its value can be used; otherwise the
// next is asked, and 3 is the answer when none is left. "X-Priority: 4" beats "Importance: high",
// while "X-Priority: 0" is out of range and lets "Importance: low" give 4.
TEST_P(Priority, FirstHeaderThatStatesOneWins)
{
    EXPECT_EQ(decodeWithHeaders(GetParam().headers).MsgPriority, GetParam().priority) << GetParam().headers;
}

// "Importance: normal" counts as a statement, so the "Priority: urgent" after it is ignored and
// the result is 3. "Importance: unheard-of" states nothing, and there the same second header gives
// 1. A number may be followed by a comment, as in "1 (Highest)"; a 9 or a word in X-Priority falls
// through to the default.
INSTANTIATE_TEST_SUITE_P(
    Headers, Priority,
    ::testing::Values(PriorityCase{"", 3}, PriorityCase{"X-Priority: 1 (Highest)\n", 1}, PriorityCase{"X-Priority: 2\n", 2},
                      PriorityCase{"X-Priority: 5 (Lowest)\n", 5}, PriorityCase{"X-Priority: 4\nImportance: high\n", 4},
                      PriorityCase{"X-Priority: 0\nImportance: low\n", 4}, PriorityCase{"X-Priority: 9\n", 3},
                      PriorityCase{"X-Priority: urgent\n", 3}, PriorityCase{"Importance: High\n", 2},
                      PriorityCase{"Importance: low\n", 4}, PriorityCase{"Importance: normal\nPriority: urgent\n", 3},
                      PriorityCase{"Importance: unheard-of\nPriority: urgent\n", 1},
                      PriorityCase{"Priority: non-urgent\n", 5}, PriorityCase{"Priority: Normal\n", 3},
                      PriorityCase{"X-MSMail-Priority: High\n", 2}, PriorityCase{"X-MSMail-Priority: Low\n", 4}));

// The expected texts are UTF-8, as they are compared with toStdString(). The cc is given in each
// row, so a case about From also shows that nothing turns up in MsgCC.
struct AddressCase {
    const char *headers;
    const char *from;
    const char *cc;
};

void PrintTo(const AddressCase &c, std::ostream *out)
{
    *out << c.headers;
}

class Addresses : public ::testing::TestWithParam<AddressCase> {};

TEST_P(Addresses, ReadAsDisplayTexts)
{
    // The headers are used as they stand, without the sender that decodeWithHeaders() puts in
    // front, because these cases bring their own From, or none at all in the case that has only a
    // To.
    const MsgParts_Record parts = MessageDecoder::decode(mail(std::string(GetParam().headers) + "\nBody\n"));
    EXPECT_EQ(parts.MsgFrom.toStdString(), GetParam().from);
    EXPECT_EQ(parts.MsgCC.toStdString(), GetParam().cc);
}

// A display name is quoted again only where it needs it: "John Smith" loses its quotes, while a
// comma, a dot, an @ or an inner quote in the name keeps or gains them. From gives one address,
// the first, even out of a list or a group. Cc gives them all, joined with a comma and a blank,
// with groups dissolved into their members and repeated Cc headers put together. Comments in
// parentheses and relay routes are dropped, and a missing ">" is made up for.
INSTANTIATE_TEST_SUITE_P(
    Headers, Addresses,
    ::testing::Values(
        AddressCase{"From: john@example.com\n", "john@example.com", ""},
        AddressCase{"From: <john@example.com>\n", "john@example.com", ""},
        AddressCase{"From: John Smith <john@example.com>\n", "John Smith <john@example.com>", ""},
        AddressCase{"From: \"John Smith\" <john@example.com>\n", "John Smith <john@example.com>", ""},
        AddressCase{"From: \"Smith, John\" <john@example.com>\n", "\"Smith, John\" <john@example.com>", ""},
        AddressCase{"From: =?iso-8859-1?q?J=FCrgen_M=FCller?= <jm@example.de>\n", "Jürgen Müller <jm@example.de>", ""},
        AddressCase{"From: =?utf-8?b?TcO8bGxlciwgSsO8cmdlbg==?= <jm@example.de>\n", "\"Müller, Jürgen\" <jm@example.de>", ""},
        AddressCase{"From: J\xfc" "rgen <jm@example.de>\n", "Jürgen <jm@example.de>", ""},
        AddressCase{"From: first@example.com, second@example.com\n", "first@example.com", ""},
        AddressCase{"From: Pete (the boss) <pete@example.com>\n", "Pete <pete@example.com>", ""},
        AddressCase{"From: Site team: pbx@example.com, ops@example.com;\n", "pbx@example.com", ""},
        AddressCase{"To: nobody@example.com\n", "", ""},
        AddressCase{"From: a@example.com\nCc: b@example.com, \"Doe, Jane\" <jane@example.com>\n", "a@example.com",
                    "b@example.com, \"Doe, Jane\" <jane@example.com>"},
        AddressCase{"From: a@example.com\nCc: Team: b@example.com, c@example.com;, d@example.com\n", "a@example.com",
                    "b@example.com, c@example.com, d@example.com"},
        AddressCase{"From: a@example.com\nCc: Undisclosed recipients:;\n", "a@example.com", ""},
        AddressCase{"From: a@example.com\nCc: b@example.com\nCc: c@example.com\n", "a@example.com",
                    "b@example.com, c@example.com"},
        AddressCase{"From: =?utf-8?b?TcO8bGxlcg==?=\n =?utf-8?b?IErDvHJnZW4=?= <jm@example.de>\n",
                    "Müller Jürgen <jm@example.de>", ""},
        AddressCase{"From: =?utf-8?q?Site?= =?utf-8?q?_PBX?= (PBX) =?utf-8?q?Nord?= <pbx@example.com>\n",
                    "Site PBX Nord <pbx@example.com>", ""},
        AddressCase{"From: =?utf-8?q?M=C3=BCller,_J=C3=BCrgen?= <jm@example.de>\n", "\"Müller, Jürgen\" <jm@example.de>",
                    ""},
        AddressCase{"From: \"Joe \\\"PBX\\\" Smith\" <pbx@example.com>\n", "\"Joe \\\"PBX\\\" Smith\" <pbx@example.com>", ""},
        AddressCase{"From: J. Smith <j@example.com>\n", "\"J. Smith\" <j@example.com>", ""},
        AddressCase{"From: pete(his account)@silly.test(his host)\n", "pete@silly.test", ""},
        AddressCase{"From: <@relay.example,@hub.example:pbx@site.example>\n", "pbx@site.example", ""},
        AddressCase{"From: Site PBX <pbx@site.example\n", "Site PBX <pbx@site.example>", ""},
        // What a broken sender still holds is kept.
        AddressCase{"From: Nobody <>\n", "Nobody <>", ""},
        AddressCase{"From: <>\n", "<>", ""},
        AddressCase{"From: Pete <p\xe9te@example.com>\n", "Pete <péte@example.com>", ""},
        AddressCase{"From: Site PBX\n", "Site PBX", ""},
        AddressCase{"From: alice@example.com <bob@example.com>\n", "\"alice@example.com\" <bob@example.com>", ""},
        AddressCase{"From: a@example.com\nCc: b@example.com c@example.com\n", "a@example.com",
                    "b@example.com, c@example.com"}));

// Covers the text headers that are not addresses, together with the receipt address, which follows
// the same quoting rule as From.
TEST(MessageDecoder, HeaderTextsAreUnfoldedAndDecoded)
{
    const MsgParts_Record parts = MessageDecoder::decode(mail(
        "From: pbx@example.com\n"
        "Message-ID: <20260310.1234@pbx.example.com>\n"
        "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?= =?iso-8859-1?b?YXVzIEv2bG4=?= und\n"
        " mehr\n"
        "Organization: =?iso-8859-1?q?M=FCller_GmbH?=\n"
        "Disposition-Notification-To: \"Ops, Night\" <ops@example.com>\n"
        "\n"
        "Body\n"));
    EXPECT_EQ(parts.MsgID.toStdString(), "<20260310.1234@pbx.example.com>");
    // There is no blank between "Grüße" and "aus" because white space between two neighbouring
    // encoded words is not part of the text. The blank before the unencoded "und" is, and so is
    // the one that begins the folded line, from which only the line break goes.
    EXPECT_EQ(parts.MsgSubject.toStdString(), "Grüßeaus Köln und mehr");
    EXPECT_EQ(parts.MsgOrganization.toStdString(), "Müller GmbH");
    EXPECT_EQ(parts.MsgReceiptRecipient.toStdString(), "\"Ops, Night\" <ops@example.com>");
    // The mail has no Content-Type header, and text/plain is what it then counts as.
    EXPECT_EQ(parts.MsgContentType.toStdString(), "text/plain");
}

// The message is a whole mail rather than a few headers, since the charset of a header may have to
// come from the Content-Type of the mail or of one of its parts.
struct RawHeaderCase {
    const char *description;
    std::string message;
    const char *subject;
};

void PrintTo(const RawHeaderCase &c, std::ostream *out)
{
    *out << c.description;
}

class RawHeaderBytes : public ::testing::TestWithParam<RawHeaderCase> {};

// Undeclared 8-bit header bytes: UTF-8 when they are, else the charset the text declares, else
// the ANSI code page.
TEST_P(RawHeaderBytes, AreReadInTheLikeliestCharset)
{
    EXPECT_EQ(MessageDecoder::decode(mail(GetParam().message)).MsgSubject.toStdString(), GetParam().subject)
        << GetParam().description;
}

// The same six bytes are used with koi8-r declared on the mail and on its first text part, and
// give "Привет" both times. One stray byte does not turn the rest away from UTF-8: only \xb4
// itself is read in the ANSI code page. Some literals are split, as in "\x9f" "e", because a hex
// escape takes in all hex digits that follow, and e, 5 and the like would become part of the byte.
INSTANTIATE_TEST_SUITE_P(
    Headers, RawHeaderBytes,
    ::testing::Values(
        RawHeaderCase{"UTF-8", "Subject: Gr\xc3\xbc\xc3\x9f" "e\n\nBody\n", "Grüße"},
        RawHeaderCase{"ANSI", "Subject: Gr\xfc\xdf" "e \x80" "5\n\nBody\n", "Grüße €5"},
        RawHeaderCase{"text charset",
                      "Subject: \xf0\xd2\xc9\xd7\xc5\xd4\nContent-Type: text/plain; charset=koi8-r\n\nBody\n",
                      "Привет"},
        RawHeaderCase{"charset of the first text part",
                      "Subject: \xf0\xd2\xc9\xd7\xc5\xd4\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
                      "Content-Type: text/plain; charset=koi8-r\n\nBody\n--b--\n",
                      "Привет"},
        RawHeaderCase{"UTF-8 with a stray byte", "Subject: \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xb4\n\nBody\n",
                      "Привет ´"}));

TEST(MessageDecoder, DateIsConvertedToLocalTime)
{
    const MsgParts_Record parts = decodeWithHeaders("Date: Tue, 10 Mar 2026 14:05:09 +0100\n");
    // The date has to be in local time, not in UTC or with the offset of the header. The next
    // check then shows that the conversion kept the instant: 14:05:09 at +0100 is 13:05:09 UTC.
    EXPECT_EQ(parts.MsgDate.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(utcText(parts.MsgDate), "2026-03-10T13:05:09Z");
}

// The parameter is a block of headers for decodeWithHeaders(), so it is either empty or ends in
// LF.
class UnreadableDate : public ::testing::TestWithParam<const char *> {};

TEST_P(UnreadableDate, GivesNoDate)
{
    EXPECT_FALSE(decodeWithHeaders(GetParam()).MsgDate.isValid()) << GetParam();
}

// No header at all, an empty one, a word, an hour of 27 and garbled day and month names. An hour
// out of range is not carried over into the next day: the whole date is given up rather than a
// wrong one returned.
INSTANTIATE_TEST_SUITE_P(Headers, UnreadableDate,
                         ::testing::Values("", "Date:\n", "Date: yesterday\n", "Date: Tue, 06 Jun 2017 27:39:33 +0600\n",
                                           "Date: Pn, 29 paX 2007 21:13:00 +0100\n"));

// Both texts are std::string rather than const char * because one message contains a NUL byte, at
// which a plain C string would end, and because the multipart messages are put together at run
// time.
struct BodyCase {
    const char *description;
    std::string message;
    std::string body;
};

void PrintTo(const BodyCase &c, std::ostream *out)
{
    *out << c.description;
}

class Body : public ::testing::TestWithParam<BodyCase> {};

TEST_P(Body, IsDecodedTextWithCrLfAfterEveryLine)
{
    // The message goes in without mail(), which would double the CR of the cases that already have
    // CR LF and hide the difference in those with a bare LF.
    EXPECT_EQ(MessageDecoder::decode(QByteArray::fromStdString(GetParam().message)).MsgBody.toStdString(), GetParam().body)
        << GetParam().description;
}

// A complete part: its own header, the empty line and the body. It begins directly with a header
// so that a case can put a further one in front, such as "Content-Disposition: attachment".
const std::string Html = "Content-Type: text/html; charset=utf-8\r\n\r\n<p>alarm</p>\r\n";
const std::string Plain = "Content-Type: text/plain\r\n\r\nplain text\r\n";

// Builds a mail around ready parts, with "--b1" before each and "--b1--" at the end. The parts
// must end in CR LF so that the next boundary starts on a line of its own, and a nested multipart
// needs another boundary, which is why those cases use b2. The preamble is there to show that text
// before the first boundary does not get into the body; with no parts it is the only text, and the
// body is still empty.
std::string multipart(const std::string &type, std::initializer_list<std::string> parts)
{
    std::string text = "From: a@example.com\r\nContent-Type: " + type + "; boundary=\"b1\"\r\n\r\npreamble\r\n";
    for (const std::string &part : parts)
        text += "--b1\r\n" + part;
    return text + "--b1--\r\n";
}

// A line end is added where the last line has none, but an empty body stays empty. A declared
// charset is given up when the bytes do not fit it: \xf6 under utf-8 is read as ö. It must still
// be followed for iso-2022-jp, whose bytes are all seven-bit and would pass as plain ASCII too.
// The "=" at a line end in quoted-printable joins the lines. The message with the NUL is built
// with its length, 19, because the constructor would otherwise stop at that byte.
INSTANTIATE_TEST_SUITE_P(
    SinglePart, Body,
    ::testing::Values(
        BodyCase{"two lines", "Subject: x\r\n\r\na\r\nb\r\n", "a\r\nb\r\n"},
        BodyCase{"bare LF", "Subject: x\n\na\nb\n", "a\r\nb\r\n"},
        BodyCase{"last line unterminated", "Subject: x\r\n\r\na\r\nb", "a\r\nb\r\n"},
        BodyCase{"blank lines kept", "Subject: x\r\n\r\n\r\na\r\n\r\n", "\r\na\r\n\r\n"},
        BodyCase{"CR LF and bare LF mixed", "Subject: x\r\n\r\na\r\nb\nc\r\n", "a\r\nb\r\nc\r\n"},
        BodyCase{"bare LF on a blank first line", "Subject: x\r\n\r\n\na\r\n", "\r\na\r\n"},
        BodyCase{"lone CR kept inside a line", "Subject: x\r\n\r\na\rb\r\n", "a\rb\r\n"},
        BodyCase{"no body", "Subject: x\r\n\r\n", ""},
        BodyCase{"headers only", "Subject: x\r\n", ""},
        BodyCase{"quoted-printable latin-1",
                 "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                 "Gr=FC=DFe aus=\r\n K=F6ln\r\n",
                 "Grüße aus Köln\r\n"},
        BodyCase{"base64 utf-8 with bare LF inside",
                 "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\nR3LDvMOfZQpUc2Now7xz\r\n",
                 "Grüße\r\nTschüs\r\n"},
        BodyCase{"undeclared 8-bit, not UTF-8", "Subject: x\r\n\r\nK\xf6ln \x80\r\n", "Köln €\r\n"},
        BodyCase{"undeclared 8-bit UTF-8", "Subject: x\r\n\r\nK\xc3\xb6ln\r\n", "Köln\r\n"},
        BodyCase{"declared UTF-8, really Latin-1", "Content-Type: text/plain; charset=utf-8\r\n\r\nK\xf6ln\r\n", "Köln\r\n"},
        BodyCase{"declared ASCII, 8-bit bytes", "Content-Type: text/plain; charset=us-ascii\r\n\r\nK\xf6ln\r\n", "Köln\r\n"},
        BodyCase{"declared ASCII, UTF-8 bytes", "Content-Type: text/plain; charset=US-ASCII\r\n\r\nK\xc3\xb6ln\r\n", "Köln\r\n"},
        BodyCase{"declared ASCII, ASCII", "Content-Type: text/plain; charset=\"us-ascii\"\r\n\r\nTrunk\tFault\r\n",
                 "Trunk\tFault\r\n"},
        BodyCase{"unknown charset", "Content-Type: text/plain; charset=x-no-such\r\n\r\nK\xc3\xb6ln\r\n", "Köln\r\n"},
        BodyCase{"seven-bit ISO-2022-JP",
                 "Content-Type: text/plain; charset=iso-2022-jp\r\n\r\n\x1b$B$3$s$K$A$O\x1b(B\r\n", "こんにちは\r\n"},
        BodyCase{"NUL bytes dropped", std::string("Subject: x\r\n\r\na\0b\r\n", 19), "ab\r\n"},
        BodyCase{"html only", "Content-Type: text/html\r\n\r\n<p>x</p>\r\n", "<p>x</p>\r\n"}));

// The last html part wins wherever it stands, then the last plain one. An attachment is neither,
// even when it is the only text, but a mere name on the Content-Type does not make a part an
// attachment. Nested multiparts are searched, an attached mail is not. Letter case counts for html
// but not for plain: "Text/PLAIN" is taken, while "TEXT/HTML" is passed over, so the body is then
// the plain part or empty.
INSTANTIATE_TEST_SUITE_P(
    Multipart, Body,
    ::testing::Values(
        BodyCase{"html after plain", multipart("multipart/alternative", {Plain, Html}), "<p>alarm</p>\r\n"},
        BodyCase{"html before plain", multipart("multipart/alternative", {Html, Plain}), "<p>alarm</p>\r\n"},
        BodyCase{"last of two html parts",
                 multipart("multipart/mixed", {Html, "Content-Type: text/html\r\n\r\n<p>second</p>\r\n", Plain}),
                 "<p>second</p>\r\n"},
        BodyCase{"html in a nested multipart",
                 multipart("multipart/mixed", {"Content-Type: multipart/alternative; boundary=b2\r\n\r\n--b2\r\n" + Plain
                                                   + "--b2\r\n" + Html + "--b2--\r\n",
                                               "Content-Type: application/pdf\r\n\r\nPDF\r\n"}),
                 "<p>alarm</p>\r\n"},
        BodyCase{"html part transfer-decoded",
                 multipart("multipart/alternative",
                           {"Content-Type: text/html; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n"
                            "\r\n<p>K=F6ln</p>\r\n"}),
                 "<p>Köln</p>\r\n"},
        BodyCase{"html part with a file name",
                 multipart("multipart/mixed", {"Content-Type: text/html; name=\"a.html\"\r\n\r\n<p>named</p>\r\n"}),
                 "<p>named</p>\r\n"},
        // Without an html part the last plain text part is the body.
        BodyCase{"plain and an image", multipart("multipart/mixed", {Plain, "Content-Type: image/png\r\n\r\nPNG\r\n"}),
                 "plain text\r\n"},
        BodyCase{"last of two plain parts",
                 multipart("multipart/mixed", {Plain, "Content-Type: text/plain; charset=iso-8859-1\r\n\r\nK\xf6ln\r\n"}),
                 "Köln\r\n"},
        BodyCase{"plain in a nested multipart",
                 multipart("multipart/mixed", {"Content-Type: multipart/related; boundary=b2\r\n\r\n--b2\r\n" + Plain
                                                   + "--b2--\r\n",
                                               "Content-Type: application/pdf\r\n\r\nPDF\r\n"}),
                 "plain text\r\n"},
        BodyCase{"plain type in any letter case", multipart("multipart/mixed", {"Content-Type: Text/PLAIN\r\n\r\nx\r\n"}),
                 "x\r\n"},
        BodyCase{"plain part without a content type", multipart("multipart/mixed", {"\r\nno header\r\n"}), "no header\r\n"},
        BodyCase{"html attachment besides plain",
                 multipart("multipart/mixed", {Plain, "Content-Disposition: attachment\r\n" + Html}), "plain text\r\n"},
        BodyCase{"plain attachment only",
                 multipart("multipart/mixed", {"Content-Disposition: attachment; filename=a.txt\r\n" + Plain}), ""},
        BodyCase{"upper-case html type, no plain part",
                 multipart("multipart/mixed", {"Content-Type: TEXT/HTML\r\n\r\n<p>x</p>\r\n"}), ""},
        BodyCase{"upper-case html type and a plain part",
                 multipart("multipart/mixed", {"Content-Type: TEXT/HTML\r\n\r\n<p>x</p>\r\n", Plain}), "plain text\r\n"},
        BodyCase{"text only inside an attached mail",
                 multipart("multipart/mixed", {"Content-Type: application/pdf\r\n\r\nPDF\r\n",
                                               "Content-Type: message/rfc822\r\n\r\nSubject: inner\r\n" + Html}),
                 ""},
        BodyCase{"no parts at all", multipart("multipart/mixed", {}), ""}));

// When the mail itself is of type message/rfc822, the inner mail is the body, as text with its
// headers and the empty line after them. This differs from a mail attached inside a multipart,
// whose text is ignored.
TEST(MessageDecoder, ForwardedMailAsTheWholeBodyKeepsItsLines)
{
    const MsgParts_Record parts = MessageDecoder::decode(mail(
        "From: a@example.com\nContent-Type: message/rfc822\n\nFrom: b@example.com\nSubject: inner\n\nInner text\n"));
    EXPECT_EQ(parts.MsgContentType.toStdString(), "message/rfc822");
    EXPECT_EQ(parts.MsgBody.toStdString(), "From: b@example.com\r\nSubject: inner\r\n\r\nInner text\r\n");
}

class NotAMail : public ::testing::TestWithParam<std::string> {};

// Input without usable headers must still give a record and not an error. The priority in it is
// the usual default of 3, so a caller cannot recognise such input by that field.
TEST_P(NotAMail, GivesAnEmptyRecord)
{
    const MsgParts_Record parts = MessageDecoder::decode(QByteArray::fromStdString(GetParam()));
    EXPECT_TRUE(parts.MsgFrom.isEmpty());
    EXPECT_TRUE(parts.MsgSubject.isEmpty());
    EXPECT_FALSE(parts.MsgDate.isValid());
    EXPECT_EQ(parts.MsgPriority, 3);
}

// The last input is built with its length, 2 bytes, 2 NULs and 7 letters making 11, because a
// string made from the bare literal would end at the first NUL. The others are empty input, a lone
// line end and a header without a name.
INSTANTIATE_TEST_SUITE_P(Inputs, NotAMail,
                         ::testing::Values(std::string(), std::string("\r\n"), std::string(":\r\n\r\n"),
                                           std::string("\xff\xfe\0\0garbage", 11)));

// Real-world mails of many mailers, charsets and shapes, broken ones among them (see SOURCES.md
// beside them).
struct Sample {
    // The first two characters name the test, so each file needs a number of its own at the start.
    const char *file;
    const char *from;
    const char *subject;
    const char *dateUtc;  // "no date" when the mail has no readable Date
    int priority;
    // Written with the letter case the mail uses: sample 40 expects "MULTIPART/MIXED", so the
    // decoder must not change the type to small letters.
    const char *contentType;
    // Only the beginning of the body is compared, and the text may stop in the middle of a line.
    const char *bodyStart;  // empty: no body is stored
};

void PrintTo(const Sample &sample, std::ostream *out)
{
    *out << sample.file;
}

class Corpus : public ::testing::TestWithParam<Sample> {
protected:
    // ADD_FAILURE() records the failure without leaving the function, which returns a value and so
    // cannot use the fatal form. The read then gives an empty array, and the test goes on to
    // report differences that merely follow from the missing file.
    static QByteArray read(const char *file)
    {
        QFile sample(sourcePath(QStringLiteral("tests/data/mail-samples/") + QLatin1String(file)));
        if (!sample.open(QIODevice::ReadOnly))
            ADD_FAILURE() << "cannot read " << file;
        return sample.readAll();
    }
};

// The file is decoded with the line ends it has on disk, so samples with bare LF also show that
// the body comes out with CR LF.
TEST_P(Corpus, DecodesWhatAPersonReads)
{
    const Sample &expected = GetParam();
    const MsgParts_Record parts = MessageDecoder::decode(read(expected.file));
    EXPECT_EQ(parts.MsgFrom.toStdString(), expected.from);
    EXPECT_EQ(parts.MsgSubject.toStdString(), expected.subject);
    EXPECT_EQ(utcText(parts.MsgDate), expected.dateUtc);
    EXPECT_EQ(parts.MsgPriority, expected.priority);
    EXPECT_EQ(parts.MsgContentType.toStdString(), expected.contentType);
    // An empty start needs a branch of its own, because startsWith() is true of an empty string
    // for any body and would let an unexpected one pass. The failure message is cut to 200
    // characters, since some of these bodies are long.
    if (*expected.bodyStart == '\0') {
        EXPECT_TRUE(parts.MsgBody.isEmpty()) << parts.MsgBody.left(200).toStdString();
    } else {
        EXPECT_TRUE(parts.MsgBody.startsWith(QString::fromUtf8(expected.bodyStart))) << parts.MsgBody.left(200).toStdString();
        // The last line must be terminated as well, whether or not it was in the mail.
        EXPECT_TRUE(parts.MsgBody.endsWith(QStringLiteral("\r\n")));
    }
    // Each CR LF contains one LF, so the two counts are equal exactly when no LF lacks its CR. For
    // "a\r\nb\n" they would be 2 and 1. A lone CR is not noticed by this.
    EXPECT_EQ(parts.MsgBody.count(u'\n'), parts.MsgBody.count(QStringLiteral("\r\n"))) << "a line without CR LF";
}

// A mail is sent with CR LF but may lie on disk with bare LF. Both forms are decoded and compared
// with each other, not with the table, so this test still holds when an expected value in the
// table changes.
TEST_P(Corpus, LineEndsDoNotMatter)
{
    const QByteArray raw = read(GetParam().file);
    const MsgParts_Record asStored = MessageDecoder::decode(raw);
    const MsgParts_Record asRetrieved = MessageDecoder::decode(withCrLf(raw));
    // The fields are compared one at a time, so a field that is added to the record is not covered
    // until it gets a line here. MsgOrganization is not among them.
    EXPECT_EQ(asRetrieved.MsgID, asStored.MsgID);
    EXPECT_EQ(asRetrieved.MsgFrom, asStored.MsgFrom);
    EXPECT_EQ(asRetrieved.MsgCC, asStored.MsgCC);
    EXPECT_EQ(asRetrieved.MsgSubject, asStored.MsgSubject);
    EXPECT_EQ(asRetrieved.MsgReceiptRecipient, asStored.MsgReceiptRecipient);
    EXPECT_EQ(asRetrieved.MsgDate, asStored.MsgDate);
    EXPECT_EQ(asRetrieved.MsgPriority, asStored.MsgPriority);
    EXPECT_EQ(asRetrieved.MsgContentType, asStored.MsgContentType);
    EXPECT_EQ(asRetrieved.MsgBody.toStdString(), asStored.MsgBody.toStdString());
}

// Expected texts that several samples share. They are plain pointers, as the fields of Sample are,
// so a table row can use either one of these or a literal.
constexpr auto Doug = "Doug Sauder <doug@example.com>";
constexpr auto DougAtWork = "Doug Sauder <dwsauder@example.com>";
constexpr auto Hasen = "Die Hasen und die Frösche";
constexpr auto HasenOutlook = "Die Hasen und die Frösche (Microsoft Outlook 00)";
// Stops in the middle of the first sentence, which is enough for the comparison of the beginning.
// The empty line and the letters ö and ß are in it, so both the line ends and the charset of the
// mail have to be right for it to match.
constexpr auto HasenBody = "Die Hasen und die Frösche\r\n\r\nDie Hasen klagten einst über ihre mißliche Lage";
constexpr auto HtmlDoctype = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n";
// Fields are separated by tabs and the second line begins with one, so a decoder that trimmed
// lines or turned tabs into blanks would not match.
constexpr auto AlarmListBody = "DATE\tTIME\tALARM NAME\tPOSITION\tINFO\r\n\t03/09/2026\t22:14:05\tTrunk Fault\tC3-S3-P15\t-\r\n";

INSTANTIATE_TEST_SUITE_P(
    Samples, Corpus,
    ::testing::Values(
        Sample{"01-plain-ascii-gtube.eml", "Sender <sender@example.net>", "Test spam mail (GTUBE)", "2003-07-23T21:30:00Z",
               3, "text/plain", "This is the GTUBE, the\r\n\tGeneric\r\n"},
        Sample{"02-latin1-8bit-body-raw-8bit-headers.eml", Doug, "Die Hasen und   die Frösche (Microsoft Outlook 00)",
               "2000-05-17T23:08:29Z", 3, "text/plain", HasenBody},
        Sample{"03-latin1-qp-disposition-notification-to.eml", DougAtWork, Hasen, "2000-05-19T05:06:18Z", 1,
               "text/plain", HasenBody},
        Sample{"04-win1252-qp-duplicate-from.eml", Doug, HasenOutlook, "2000-05-17T23:30:20Z", 3, "text/plain",
               HasenBody},
        Sample{"05-utf8-qp-encoded-subject.eml", Doug, HasenOutlook, "2000-05-17T23:27:04Z", 3, "text/plain", HasenBody},
        Sample{"06-utf8-8bit-cyrillic-alternative.eml", "bob <bob@example.com>", "2 RCPT MIME", "2010-06-02T03:06:27Z",
               3, "multipart/alternative", "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 TRANSITIONAL//EN\">\r\n"},
        Sample{"07-shift-jis-8bit.eml", "xxxxxxx@docomo.ne.jp", "test", "2014-05-28T08:18:19Z", 3, "text/plain",
               "あいうえお\r\n\r\nこのメールはテスト用のメールです。\r\n"},
        // Two base64 words in gb2312, the first ending in padding; gb2312 is read as GBK.
        Sample{"08-gb2312-base64-html-long-to-list.eml", "xwfcpggy <zyb@sgis.com.cn>",
               "我把镜头拉近些，你们看看这个是什么屄，这种场合自然少不了内射", "2016-12-26T05:33:31Z", 3, "text/html",
               HtmlDoctype},
        Sample{"09-iso2022jp-subject-and-body.eml", "Atsushi Eno <x@x.com>", "日本語メールテスト (testing Japanese emails)",
               "2015-07-21T16:02:29Z", 3, "text/plain",
               "Let's see if both subject and body works fine...\r\n\r\n日本語が\r\n"},
        Sample{"11-win1251-qp-alternative-year-3609.eml", "Атиковa <yusuf75thu@auracom.net>",
               "[0]: XXXXXXX XXXXX XXXXX !", "3609-06-30T09:33:50Z", 3, "multipart/alternative", HtmlDoctype},
        Sample{"12-latin1-base64-text-body.eml", Doug, HasenOutlook, "2000-05-17T23:11:50Z", 3, "text/plain", HasenBody},
        Sample{"13-encoded-words-b-and-q-8bit-body.eml", Doug, HasenOutlook, "2000-05-17T23:13:51Z", 3, "text/plain",
               HasenBody},
        Sample{"14-encoded-display-name-comma-cc-list.eml", "\"LastßlName, FirstName\" <comma.name@example.com>",
               "Test for Comma and Name Bugs", "2025-11-03T17:23:00Z", 3, "text/plain",
               "This is a test email body.\r\n\r\nIt validates two specific fixes:\r\n"},
        Sample{"15-mixed-qp-text-two-png-attachments.eml", DougAtWork, "Test message from Netscape Communicator 4.7",
               "2000-05-18T03:06:04Z", 3, "multipart/mixed", HasenBody},
        Sample{"16-alternative-plain-html-outlook.eml", Doug, "Test message from Microsoft Outlook 00",
               "2000-05-17T23:38:28Z", 3, "multipart/alternative", HtmlDoctype},
        Sample{"17-nested-mixed-related-alternative.eml", Doug, "Test message from Microsoft Outlook 00",
               "2000-05-17T23:47:24Z", 3, "multipart/mixed", HtmlDoctype},
        Sample{"18-nested-thunderbird-win1252-inline-image.eml", "test@example.com",
               "30 plaintext + (HTML + embedded image) + attachment", "2017-12-30T19:50:01Z", 3, "multipart/mixed",
               "<html>\r\n  <head>\r\n"},
        Sample{"19-message-rfc822-attachment-with-pdf.eml", "foo@example.com", "testing", "2005-06-06T20:21:22Z", 3,
               "multipart/mixed", "This is the first part.\r\n"},
        Sample{"20-top-level-message-rfc822-groupwise.eml", "Sender <sender@example.net>", "GroupwiseForwardingTest",
               "2010-02-01T11:21:16Z", 3, "message/rfc822", "Return-path: <sender@example.net>\r\n"},
        Sample{"21-html-only-qp-eudora.eml", DougAtWork, Hasen, "2000-05-19T04:31:00Z", 2, "text/html",
               "<html>\r\n<font face=\"Arial, Helvetica\" size=5 color=\"#0000FF\"><b>Die Hasen und die\r\nFrösche<br>"},
        // The subject bytes were already mangled before the mail was sent; they are valid UTF-8.
        Sample{"22-no-date-big5-html-empty-cte.eml", "3712f2@msa.hinet.net",
               "4d8119¡@(¤j¸ÉªwÄÑ±M½æ) ¤j®a»¡\u00ad^»y ¨C¤éÅ¥MP3 (2004¦~6¤ë¥÷) ÁcÅé¤¤¤å¥úºÐª© (\u00ad^»y±Ð¾Ç)¡@8afb90",
               "no date", 3, "text/html", "<html>\r\n<body>\r\n"},
        Sample{"23-empty-date-header-html-spam.eml", "Grants-Notification <infoz@reactive-outpost.com>",
               "You may_be Eligible for Legitimate_Cash from_GovAgencies! ", "no date", 3, "text/html", ""},
        Sample{"24-malformed-date-hour-27.eml", "\"123@abuse.net\" <123@example.com>", "VIARGA|CIALIS|LEVITRA", "no date",
               3, "text/plain", "### PHARRMACY ON1INE 24/7 ###\r\n"},
        Sample{"25-malformed-date-garbage-resent.eml", "Darrell Shaw <subventive@vodtravel.com>",
               "Microsoft Vlsta & Office2007, Just released for 79$ Save 1599.95$ 0ff Retai|", "no date", 3,
               "text/plain", "hotnewsoft . com\r\n"},
        Sample{"26-group-addresses-comments-folded-date.eml", "Pete <pete@silly.test>", "", "1969-02-14T03:02:00Z", 3,
               "text/plain", "Testing.\r\n"},
        Sample{"27-several-from-no-comma.eml", "tim@powerupdev.com", "/home/svn/public/minebox revision 214",
               "2007-10-22T23:45:23Z", 3, "text/plain", "<p><b>recordkick</b> 2007-10-22 23:45:23 +0000"},
        Sample{"28-display-name-is-address-cc.eml", "\"alice@example.com\" <bob@example.com>",
               "Test email with email address as display name", "2024-01-01T12:00:00Z", 3, "text/plain",
               "This email tests parsing of address headers"},
        Sample{"30-very-long-header-4kb-no-mime.eml", Doug, HasenOutlook, "2000-05-17T23:28:40Z", 3, "text/plain",
               HasenBody},
        // Raw UTF-8 with a stray byte: the stray byte is read in the ANSI code page.
        Sample{"31-raw-8bit-headers-broken-boundary.eml", "Юникод запрещенñ <headers@gmail.com>", "´!",
               "2012-07-13T12:06:49Z", 3, "multipart/alternative", ""},
        Sample{"32-nested-multipart-reuses-boundary.eml", "xx@xx.dk", "XX", "no date", 3, "multipart/mixed",
               "<HTML>\r\n<HEAD>\r\n<TITLE>Some removed HTML</TITLE>\r\n"},
        Sample{"33-missing-final-boundary.eml", "me@example.com", "Test", "no date", 3, "multipart/alternative",
               "Some body\r\n"},
        Sample{"34-lf-only-pdf-attachment-emoji-subject.eml", "Test Tester <xxxx@xxxx.com>",
               "Another PDF with 🎉 Unicode chars in it 🍿", "2005-05-10T17:26:39Z", 3, "multipart/mixed",
               "Just attaching another PDF, here, to see what the message looks like,\r\n"},
        Sample{"35-dsn-bounce-amazon-ses.eml", "MAILER-DAEMON@amazonses.com", "Delivery Status Notification (Failure)",
               "2021-02-16T00:57:06Z", 3, "multipart/report",
               "An error occurred while trying to deliver the mail to the following recipients:\r\n"},
        Sample{"36-uuencode-attachment-eudora.eml", DougAtWork, "The Hare and the Tortoise", "2000-05-19T04:50:08Z", 3,
               "multipart/mixed", "\r\nThe Hare and the Tortoise \r\n"},
        Sample{"37-broken-header-folding-exchange.eml", "\"jang.abcdef@xyzlinu\" <jang.abcdef@xyzlinux12345678.it>",
               "R: R: R: I: FR-selca LA selcaE", "2017-11-15T14:16:14Z", 3, "multipart/alternative", HtmlDoctype},
        Sample{"38-base64-encoded-message-rfc822.eml", "", "", "no date", 3, "multipart/mixed",
               "This is a message with a base64 encoded attached email\r\n"},
        Sample{"39-rfc2231-utf8-long-filename.eml", "Mikel Lindsaar <mikel@test.lindsaar.net>",
               "まみむめもまみむめもまみむめもまみむめもまみむめもまみむめもまみむめもまみむめもまみむめもまみむめも",
               "2009-10-30T08:11:02Z", 3, "multipart/mixed", ""},
        Sample{"40-mbox-from-line-torture-nested.eml", "Mark Crispin <mrc@CAC.Washington.EDU>",
               "Multi-media mail demonstration ", "1993-02-06T10:53:47Z", 3, "MULTIPART/MIXED",
               "This is a demonstration of multi-part mail with encapsulated messages."},
        Sample{"41-empty-multipart-alternative.eml", "mimekit@example.com", "test of empty multipart/alternative",
               "2013-11-12T14:12:42Z", 3, "multipart/mixed",
               "This part should be on the same level as the multipart/alternative and not a child.\r\n"},
        // Each of the following showed a fault of an earlier decoder.
        Sample{"42-folded-utf8-b-words-padding-split-character.eml",
               "Leitstelle Müllers Süd <leitstelle@stadtwerke-nord.example>", "Störung Pumpwerk Nord – Überlauf",
               "2026-03-10T05:41:17Z", 3, "text/plain", "Pumpwerk Nord meldet Überlauf im Becken 2.\r\n"},
        Sample{"43-multipart-plain-text-alarm-list-with-attachment.eml", "Site 12 PBX <pbx12@site12.example>",
               "Alarm List e-mail", "2026-03-10T06:45:00Z", 3, "multipart/mixed", AlarmListBody},
        Sample{"44-alarm-subject-with-trailing-blank.eml", "Site 12 PBX <pbx12@site12.example>", "Alarm List e-mail ",
               "2026-03-10T07:00:00Z", 3, "text/plain", AlarmListBody},
        Sample{"45-sender-with-empty-address.eml", "Nobody <>", "Undeliverable: Alarm List e-mail",
               "2026-03-10T07:05:00Z", 3, "text/plain", "Your message could not be delivered.\r\n"},
        Sample{"46-sender-address-with-raw-8bit-byte.eml", "Störungsmelder <störung@anlage-ost.example>",
               "Major Alarm e-mail", "2026-03-10T06:10:00Z", 3, "text/plain", "DATE\tTIME\tALARM NAME\tPOSITION\r\n"},
        Sample{"47-alarm-subject-with-second-leading-blank.eml", "Site 12 PBX <pbx12@site12.example>",
               " Alarm List e-mail", "2026-03-10T07:15:00Z", 3, "text/plain", "DATE\tTIME\tALARM NAME\tPOSITION\tINFO\r\n"}),
    [](const ::testing::TestParamInfo<Sample> &info) { return "Sample" + std::string(info.param.file).substr(0, 2); });

}  // namespace
