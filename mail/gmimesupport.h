#pragma once

// Owners for GMime and GLib objects and the charset options mail text is read with. Include
// <gmime/gmime.h> before any Qt header (see messagedecoder.cpp).
#include <gmime/gmime.h>

#include <QString>

#include <initializer_list>
#include <memory>

namespace GMimeSupport {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct ParserOptionsFree {
    void operator()(GMimeParserOptions *options) const { g_mime_parser_options_free(options); }
};
using ParserOptionsPtr = std::unique_ptr<GMimeParserOptions, ParserOptionsFree>;

// 8-bit text that is not valid UTF-8 and fits no declared charset is read in the Windows code
// page the installation's other programs write.
inline constexpr auto AnsiCodePage = "windows-1252";

// Takes ownership of a UTF-8 string allocated by GLib.
inline QString takeUtf8(char *utf8)
{
    const GCharPtr owner(utf8);
    return utf8 ? QString::fromUtf8(utf8) : QString();
}

// Options under which GMime reads 8-bit text: the charsets are tried in the given order, and
// the one that fits best wins when none fits every byte (the rest become '?').
inline ParserOptionsPtr optionsTrying(std::initializer_list<const char *> charsets)
{
    const char *list[4] = {};
    int count = 0;
    for (const char *charset : charsets) {
        if (charset && *charset && count < 3)
            list[count++] = charset;
    }
    ParserOptionsPtr options(g_mime_parser_options_new());
    g_mime_parser_options_set_fallback_charsets(options.get(), list);
    return options;
}

}  // namespace GMimeSupport
