/*
 * Checks how HeaderText turns the raw bytes of an unstructured header value into readable text.
 * Two parameterized suites feed it tables of cases: one uses a default-constructed reader for
 * unfolding and encoded words, the other gives the reader a text charset for bare 8-bit bytes.
 * Each case builds its own reader, so no state passes between cases and their order does not
 * matter.
 */
#include "mail/headertext.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct TextCase {
    const char *description;
    std::string raw;  // as it follows the colon
    // Expected result as UTF-8, since it is compared with the output of toStdString().
    const char *text;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of TextCase. Without it, a parameter would be printed as a dump of its bytes.
void PrintTo(const TextCase &c, std::ostream *out)
{
    *out << c.description;
}

class UnstructuredValue : public ::testing::TestWithParam<TextCase> {};

TEST_P(UnstructuredValue, ReadsAsAPersonReadsIt)
{
    EXPECT_EQ(HeaderText().text(QByteArray::fromStdString(GetParam().raw)).toStdString(), GetParam().text)
        << GetParam().description;
}

// Only the blank after the colon and the line ends of folding go: a subject is compared whole.
INSTANTIATE_TEST_SUITE_P(
    Unfolding, UnstructuredValue,
    ::testing::Values(TextCase{"one blank", " Alarm List e-mail\r\n", "Alarm List e-mail"},
                      TextCase{"trailing blank", " Alarm List e-mail \r\n", "Alarm List e-mail "},
                      TextCase{"second leading blank", "  Alarm List e-mail\r\n", " Alarm List e-mail"},
                      TextCase{"no blank after the colon", "Alarm List e-mail\r\n", "Alarm List e-mail"},
                      TextCase{"tab after the colon", "\tAlarm List e-mail\r\n", "Alarm List e-mail"},
                      TextCase{"folded", " Alarm List\r\n e-mail\r\n", "Alarm List e-mail"},
                      TextCase{"folded at once", "\r\n Alarm List e-mail\r\n", "Alarm List e-mail"},
                      TextCase{"folding blanks kept", " Alarm\n\t  List\n e-mail\n", "Alarm\t  List e-mail"},
                      TextCase{"empty", "\r\n", ""}));

// Blanks between neighbouring encoded words vanish, and the bytes of words in one charset are
// joined before they are decoded: "R3LD" gives 47 72 C3 and "vMOfZQ==" gives BC C3 9F 65, so the ü
// (C3 BC) exists only across the two. A charset that is unknown or does not fit still yields
// readable text, while a malformed word stays as written.
INSTANTIATE_TEST_SUITE_P(
    EncodedWords, UnstructuredValue,
    ::testing::Values(
        TextCase{"padding ends the first of two folded words",
                 " =?UTF-8?B?U3TDtnJ1bmc=?=\r\n =?UTF-8?B?IFB1bXB3ZXJrIE5vcmQ=?=\r\n", "Störung Pumpwerk Nord"},
        TextCase{"character split across base64 words", " =?UTF-8?B?R3LD?= =?UTF-8?B?vMOfZQ==?=", "Grüße"},
        TextCase{"character split across Q words", " =?utf-8?q?K=C3?=\r\n\t=?UTF-8?Q?=B6ln?=", "Köln"},
        TextCase{"character split across a Q and a base64 word", " =?utf-8?q?K=C3?= =?utf-8?b?tmxu?=", "Köln"},
        TextCase{"neighbours in two charsets", " =?iso-8859-1?q?K=F6ln?= =?utf-8?q?_und_K=C3=B6ln?=", "Köln und Köln"},
        TextCase{"text between words stays", " =?utf-8?q?K=C3=B6ln?= und =?utf-8?q?Br=C3=BChl?=", "Köln und Brühl"},
        TextCase{"inside a word", " Re:=?utf-8?q?K=C3=B6ln?=!", "Re:Köln!"},
        TextCase{"blanks inside a word", " =?utf-8?q?K=C3=B6ln Nord?=", "Köln Nord"},
        TextCase{"base64 without padding", " =?utf-8?b?S8O2bG4?=", "Köln"},
        TextCase{"language after the charset", " =?utf-8*de?q?K=C3=B6ln?=", "Köln"},
        TextCase{"stateful charset", " =?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=", "こんにちは"},
        TextCase{"charset that does not fit", " =?us-ascii?q?K=F6ln?=", "Köln"},
        TextCase{"unknown charset", " =?x-no-such?q?K=C3=B6ln?=", "Köln"},
        TextCase{"NUL dropped", " =?utf-8?q?a=00b?=", "ab"},
        TextCase{"unknown encoding kept", " =?utf-8?x?abc?=", "=?utf-8?x?abc?="},
        TextCase{"unterminated kept", " =?utf-8?q?abc and =?utf-8?q?d?=", "=?utf-8?q?abc and d"},
        TextCase{"no charset kept", " =??q?abc?=", "=??q?abc?="}));

struct ByteCase {
    const char *description;
    // Handed to the reader's constructor; the cases show it is consulted only for bytes that are
    // not valid UTF-8.
    const char *textCharset;
    std::string raw;
    const char *text;
};

void PrintTo(const ByteCase &c, std::ostream *out)
{
    *out << c.description;
}

class EightBitBytes : public ::testing::TestWithParam<ByteCase> {};

TEST_P(EightBitBytes, AreReadInTheLikeliestCharset)
{
    const HeaderText reader{QByteArray(GetParam().textCharset)};
    EXPECT_EQ(reader.text(QByteArray::fromStdString(GetParam().raw)).toStdString(), GetParam().text)
        << GetParam().description;
}

// F0 D2 cannot start a UTF-8 sequence, so the second case falls to koi8-r, whereas C3 BC in the
// first is read as ü despite that charset. A stray B4 does not spoil the valid C3 B6 before it.
// The literal is split before "e" because a hex escape takes every hex digit that follows, which
// would make \x9fe one escape.
INSTANTIATE_TEST_SUITE_P(
    Headers, EightBitBytes,
    ::testing::Values(ByteCase{"UTF-8 before the text charset", "koi8-r", " Gr\xc3\xbc\xc3\x9f" "e", "Grüße"},
                      ByteCase{"text charset when it fits", "koi8-r", " \xf0\xd2\xc9\xd7\xc5\xd4", "Привет"},
                      ByteCase{"text charset that does not fit", "us-ascii", " K\xf6ln", "Köln"},
                      ByteCase{"UTF-8 and a stray byte", "", " K\xc3\xb6ln \xb4", "Köln ´"},
                      ByteCase{"8-bit bytes beside an encoded word", "", " K\xf6ln =?utf-8?q?Br=C3=BChl?=",
                               "Köln Brühl"}));

}  // namespace
