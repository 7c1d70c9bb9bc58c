#!/usr/bin/env python3
"""The decoder's reading of real-world mails held against a mature reader: Python's email
package with policy default.

Usage: differential_reading.py MAIL_READING FOLDER...

MAIL_READING is the program that prints the decoder's reading of the mail files it is given
(mailreading.cpp). Every *.eml file in the folders is compared field by field: Message-ID, From,
To, Cc, Disposition-Notification-To, Subject, Organization, Date (as an instant) and the body
text. Where the two readers differ on purpose, a rule (RULES) says how, once for every mail.
Any other disagreement fails, unless EXCEPTIONS lists it with the reason why the decoder's
reading is the better one; an exception that no longer occurs fails as well, so that the list
stays true.
"""

import datetime
import email
import email.generator
import email.policy
import io
import json
import os
import re
import subprocess
import sys
from email.headerregistry import Address, AddressHeader, HeaderRegistry

RULES = """\
1. The body is the part the decoder takes: the mail's own content when it is not a multipart;
   otherwise its last text/html part (type written exactly so) that is no attachment, or
   without one its last text/plain part (any letter case); parts of an attached mail are not
   searched. The reference's text of that part is compared.
2. A mail whose whole body is another mail (message/rfc822) keeps that mail's lines as they
   stand; on the reference's side it is written out as parsed, headers unfolded as the source.
3. Line ends of the body: the decoder ends every line with CR LF, the last one too. Both sides
   are compared with LF and a line end after the last line.
4. Addresses are compared in the decoder's display form, which is also the form of the
   reference's Address objects: the bare address without a name, else the name (in double
   quotes when it holds one of ()<>@,:;."[] and backslash) and the address in angle brackets;
   several joined by ", ", group members in the group's place.
5. The blanks between two encoded words of a display name go (RFC 2047, 6.2); the reference
   keeps them between encoded words that are not in a quoted string. They are dropped from
   its names before the comparison.
6. 8-bit bytes that are not in the charset named for them (or named for none): the reference
   gives U+FFFD, the decoder reads them in its fallback charsets. A run of U+FFFD in the
   reference matches any run of characters outside ASCII.
7. A header's value loses only the one blank after the colon in the decoder (a second blank
   before "Alarm List e-mail" makes it another subject); the reference drops them all. The
   decoder's leading blanks are left out of the comparison.
8. A missing header reads as an empty text, a missing or unreadable date as no date; a date
   without a zone (-0000) is taken as UTC.
"""

# Why the decoder's reading is the better one, and the (file, field) readings that reason covers.
EXCEPTIONS = [
    ("gb2312 is read as its superset GBK, as GMime and web browsers read it; the reference gives U+FFFD and a "
     "wrong character for a GBK character",
     [("08-gb2312-base64-html-long-to-list.eml", "subject"), ("08-gb2312-base64-html-long-to-list.eml", "body")]),
    ("the unquoted boundary holds '=': the reference cuts the boundary there and finds no part at all",
     [("11-win1251-qp-alternative-year-3609.eml", "body")]),
    ("the bytes declared as big5 are valid UTF-8 (converted on the way, like the subject): read as UTF-8 they "
     "keep every byte; the reference's big5 reading is garbage and U+FFFD",
     [("22-no-date-big5-html-empty-cte.eml", "body")]),
    ("two addresses with only a blank between them: the reference drops the second",
     [("27-several-from-no-comma.eml", "to")]),
    ("an address as unquoted display name: the reference takes the name for the address and drops the real one",
     [("28-display-name-is-address-cc.eml", "from"), ("28-display-name-is-address-cc.eml", "cc"),
      ("37-broken-header-folding-exchange.eml", "from")]),
    ("a header line that continues the one before without a leading blank: the reference ends the header there "
     "and takes the remaining headers for the body", [("37-broken-header-folding-exchange.eml", "body")]),
]

FIELDS = ("message_id", "from", "to", "cc", "disposition_notification_to", "subject", "organization", "date",
          "body")


def sanitized(text):
    """Text with the raw bytes the email package keeps as surrogates read as UTF-8 or U+FFFD."""
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


# --- The reference's reading --------------------------------------------------------------

def header_text(message, name):
    value = message[name]
    return "" if value is None else sanitized(str(value))


def is_encoded_word_atom(token):
    """An atom that is one encoded word, with the blanks or comments around it."""
    return (not isinstance(token, str) and token.token_type == "atom"
            and [item.token_type for item in token if item.token_type != "cfws"] == ["encoded-word"])


def only_blanks(token):
    return token.token_type == "cfws" and all(part.token_type == "fws" for part in token)


def display_name(mailbox):
    """The mailbox's display name, without the blanks between encoded words (rule 5)."""
    name_addr = mailbox[0] if len(mailbox) and mailbox[0].token_type == "name-addr" else None
    if name_addr is None or not len(name_addr) or name_addr[0].token_type != "display-name":
        return mailbox.display_name or ""
    words = [[word] if isinstance(word, str) else list(word) for word in name_addr[0]]  # terminals or tokens
    joined = False
    for index in range(len(words) - 1):
        first, second = words[index], words[index + 1]
        if is_encoded_word_atom(name_addr[0][index]) and is_encoded_word_atom(name_addr[0][index + 1]):
            if first and only_blanks(first[-1]):
                first.pop()
                joined = True
            if second and only_blanks(second[0]):
                second.pop(0)
                joined = True
    if not joined:
        return mailbox.display_name or ""
    return "".join(item.value for word in words for item in word).strip()


def address_texts(message, name):
    """The display texts of the mailboxes in every header of that name (rules 4 and 5)."""
    texts = []
    for header in message.get_all(name) or []:
        tree = getattr(header, "_parse_tree", None)
        if tree is None:
            continue
        for address in tree.addresses:
            for mailbox in address.all_mailboxes:
                local_part = mailbox.local_part or ""
                domain = mailbox.domain or ""
                name = sanitized(display_name(mailbox))
                if not local_part and not domain:
                    texts.append(name and name + " <>" or "<>")
                    continue
                texts.append(sanitized(str(Address(name, sanitized(local_part), sanitized(domain)))))
    return texts


def type_as_written(part):
    value = part.get("Content-Type")
    match = re.match(r"\s*([^/;\s]+)\s*/\s*([^;\s]+)", str(value)) if value is not None else None
    return (match.group(1), match.group(2)) if match else ("text", "plain")


def last_text_part(multipart, matches):
    found = None
    for part in multipart.iter_parts():
        if part.get_content_maintype() == "multipart":
            found = last_text_part(part, matches) or found
        elif part.get_content_maintype() == "text" and not part.is_attachment() and matches(part):
            found = part
    return found


def body_part(message):
    """Rule 1."""
    if message.get_content_maintype() != "multipart":
        return message
    html = last_text_part(message, lambda part: type_as_written(part) == ("text", "html"))
    return html or last_text_part(message, lambda part: part.get_content_type() == "text/plain")


def body_text(message):
    part = body_part(message)
    if part is None:
        return ""
    if part.get_content_type() == "message/rfc822":
        # Rule 2.
        enclosed = part.get_payload(0)
        out = io.BytesIO()
        policy = email.policy.default.clone(refold_source="none", linesep="\n")
        email.generator.BytesGenerator(out, mangle_from_=False, policy=policy).flatten(enclosed)
        return sanitized(out.getvalue().decode("utf-8", "surrogateescape"))
    content = part.get_content()
    if isinstance(content, bytes):
        raise ValueError("no rule for a body of type " + part.get_content_type())
    return content


def lines(text):
    """Rule 3."""
    text = text.replace("\r\n", "\n")
    return text if not text or text.endswith("\n") else text + "\n"


def reference_date(message):
    header = message["Date"]
    moment = getattr(header, "datetime", None) if header is not None else None
    if moment is None:
        return None
    if moment.tzinfo is None:
        moment = moment.replace(tzinfo=datetime.timezone.utc)
    return int(moment.timestamp())


def reference_policy():
    """Policy default; Disposition-Notification-To (RFC 8098) read as the address list it is."""
    registry = HeaderRegistry()
    registry.map_to_type("disposition-notification-to", AddressHeader)
    return email.policy.default.clone(header_factory=registry)


def reference_reading(path):
    with open(path, "rb") as file:
        message = email.message_from_binary_file(file, policy=reference_policy())
    return {
        "message_id": header_text(message, "Message-ID"),
        "from": (address_texts(message, "From") or [""])[0],
        "to": ", ".join(address_texts(message, "To")),
        "cc": ", ".join(address_texts(message, "Cc")),
        "disposition_notification_to": ", ".join(address_texts(message, "Disposition-Notification-To")),
        "subject": header_text(message, "Subject"),
        "organization": header_text(message, "Organization"),
        "date": reference_date(message),
        "body": lines(body_text(message)),
    }


# --- Comparison ---------------------------------------------------------------------------

def agree(reference, ours, field):
    if field == "date":
        return reference == ours
    if field == "body":
        ours = lines(ours)
    elif field in ("message_id", "subject", "organization"):
        ours = ours.lstrip(" \t")  # rule 7
    if "\ufffd" not in reference:
        return reference == ours
    # Rule 6.
    pattern = "[^\\x00-\\x7f]+".join(re.escape(piece) for piece in re.split("\ufffd+", reference))
    return re.fullmatch(pattern, ours, re.DOTALL) is not None


def shown(reference, ours):
    """Both readings, around the first character where they part for a long text."""
    if not isinstance(reference, str) or len(reference) + len(ours) < 400:
        return repr(reference), repr(ours)
    at = next((index for index, (a, b) in enumerate(zip(reference, ours)) if a != b), min(len(reference), len(ours)))
    start = max(0, at - 60)
    return ("...%r... (%d characters)" % (reference[start:at + 100], len(reference)),
            "...%r... (%d characters)" % (ours[start:at + 100], len(ours)))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    paths = sorted(os.path.join(folder, name) for folder in sys.argv[2:] for name in os.listdir(folder)
                   if name.endswith(".eml"))
    output = subprocess.run([sys.argv[1]] + paths, check=True, capture_output=True).stdout
    ours = {reading["file"]: reading for reading in map(json.loads, output.decode("utf-8").splitlines())}

    excepted = {key: reason for reason, keys in EXCEPTIONS for key in keys}
    failures = []
    used = set()
    for path in paths:
        name = os.path.basename(path)
        reference = reference_reading(path)
        for field in FIELDS:
            if agree(reference[field], ours[name][field], field):
                continue
            if (name, field) in excepted:
                used.add((name, field))
                continue
            theirs, mine = shown(reference[field], ours[name][field] if field != "body" else lines(ours[name][field]))
            failures.append("%s %s:\n  reference %s\n  decoder   %s" % (name, field, theirs, mine))
    for name, field in excepted:
        if name in ours and (name, field) not in used:
            failures.append("%s %s: listed as an exception, but the readings agree" % (name, field))

    print("%d mails, %d fields each; %d readings differ as listed in EXCEPTIONS" % (len(paths), len(FIELDS), len(used)))
    if failures:
        print("\nDisagreements (rules of the comparison:)\n" + RULES)
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
