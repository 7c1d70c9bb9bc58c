#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

// Reads the value of one header field as a person reads it. A raw value is what follows the
// colon, as the mail has it: folded lines, RFC 2047 encoded words, 8-bit bytes.
//
// Encoded words are decoded one by one; the decoded bytes of neighbouring words in the same
// charset are joined before they are converted, so that a character split across two words
// comes out whole. The blanks between two encoded words go.
//
// 8-bit bytes outside encoded words, and encoded words whose charset is unknown or does not fit
// them, are read as UTF-8 when they are, else in the charset the mail declares for its text
// when that fits every byte, else as UTF-8 where they are and, in between, in whichever of the
// text's charset and the ANSI code page fits best (as a body's text is read in the end).
//
// GMime must have been initialised (g_mime_init) once for the process.
class HeaderText {
public:
    // textCharset: the charset the mail declares for its text; empty when it declares none.
    explicit HeaderText(QByteArray textCharset = {});

    // An unstructured value (Subject, Organization, Message-ID): unfolded, which removes the
    // line ends of folding and the one blank after the colon, and nothing else.
    QString text(QByteArrayView rawValue) const;

    // Appends the display text of every mailbox in an address list (From, To, Cc), group
    // members in the group's place: the bare address when it has no display name, otherwise
    // the name (in double quotes when it holds characters that need quoting), a blank and the
    // address in angle brackets. What a broken list still holds is kept: a name with an empty
    // address ("Nobody <>"), an address with 8-bit bytes, addresses with no comma between them.
    void appendAddresses(QByteArrayView rawValue, QStringList &texts) const;

private:
    QString decoded(QByteArrayView text) const;
    QString inCharset(QByteArrayView bytes, QByteArrayView charset) const;
    QString undeclared8Bit(QByteArrayView bytes) const;

    QByteArray m_textCharset;
};
