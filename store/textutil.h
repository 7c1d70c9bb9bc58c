#pragma once

#include <QString>
#include <QStringView>

namespace Text {

// Leaves out leading and trailing characters with codes 0 to 32 (blanks and control characters).
inline QStringView trimmedView(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.sliced(begin, end - begin);
}

// Removes leading and trailing characters with codes 0 to 32 (blanks and control characters).
inline QString trimmed(const QString &text)
{
    const QStringView kept = trimmedView(text);
    return kept.size() == text.size() ? text : kept.toString();
}

// Appends value in decimal, padded with zeros to width digits; value must not be negative.
// Cheaper than QString::arg in the texts written for every mail.
inline void appendDigits(QString &out, int value, int width)
{
    char16_t digits[12];
    int count = 0;
    do {
        digits[count++] = char16_t(u'0' + value % 10);
        value /= 10;
    } while (value > 0 || count < width);
    while (count > 0)
        out += QChar(digits[--count]);
}

// A failure's text as a message box shows it: with a full stop at its end.
inline QString asSentence(QString text)
{
    if (!text.endsWith(u'.'))
        text += u'.';
    return text;
}

}  // namespace Text
