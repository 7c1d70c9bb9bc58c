#pragma once

#include "mail/msgparts.h"

#include <QByteArray>
#include <QStringList>

// Reads a raw mail into the fields the message table keeps. Free of GMime types so that Qt code
// can include it; GMime must have been initialised (g_mime_init) once for the process.
namespace MessageDecoder {

// rawMessage: the message as the POP3 client hands it over (dot-unstuffing done), with CR LF
// or bare LF line ends. Never fails: whatever cannot be read from a broken mail stays empty
// (no date, priority 3).
MsgParts_Record decode(const QByteArray &rawMessage);

// The display texts of the addresses in every header of that name (To, Reply-To, ...), read as
// MsgFrom and MsgCC are.
QStringList addresses(const QByteArray &rawMessage, const char *headerName);

}  // namespace MessageDecoder
