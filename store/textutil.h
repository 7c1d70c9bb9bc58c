#pragma once

#include <QString>

namespace Text {

// Removes leading and trailing characters with codes 0 to 32 (blanks and control characters).
inline QString trimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

// A failure's text as a message box shows it: with a full stop at its end.
inline QString asSentence(QString text)
{
    if (!text.endsWith(u'.'))
        text += u'.';
    return text;
}

}  // namespace Text
