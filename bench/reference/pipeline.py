#!/usr/bin/env python3
"""Reference pipeline: the benchmarked work done with Python's standard library only (email,
sqlite3, poplib), and psycopg (Debian's python3-psycopg) for the PostgreSQL cases, on the same
data and databases as the C++ benchmarks, so that every figure has a yardstick.

It does what the program does, the plain way: a mail is parsed with the email package, its
fields are read as the program reads them and one row is inserted, then the customer is written
into it; an alarm body is cut into lines, each line gets a duplicate test, an insert and the
customer write; the list query is opened and its first rows are read, and so is the alarm
view's; a list's length is one COUNT(*). A captured mail and an alarm body are one transaction
each, as in the program, on a connection set up like the program's (WAL, busy time-out).

Alarm storing on PostgreSQL uses psycopg (Debian's python3-psycopg, psycopg 3): the same statements
on a connection of its own (the login of an installation of the run), one transaction per body,
the body's duplicate keys locked first as the program locks them.

Usage:
  pipeline.py timed [--only capture] DATA_DIR OUT.json [POP3_PORT POP3_USER POP3_PASSWORD [POP3_TLS_PORT CA_FILE]]
                                            (--only capture: capture, idle tick, list screens, TLS RETR)
  pipeline.py alarms DATA_DIR OUT.json      alarm storing on SQLite only
  pipeline.py alarms-pg DATA_DIR INSTALL OUT.json   alarm storing on PostgreSQL (psycopg)
  pipeline.py peak DATA_DIR MAIL.eml        one capture; prints its peak memory as JSON
  pipeline.py idle DATA_DIR INSTALL SECONDS the program's idle timers for SECONDS
"""

import configparser
import datetime
import email
import email.header
import email.policy
import email.utils
import hashlib
import itertools
import json
import os
import poplib
import random
import re
import sqlite3
import ssl
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ANSI_CODE_PAGE = "windows-1252"
ALARM_SENDER = '"Site 07 PBX" <pbx07@site07.example>'
ALARM_MESSAGE_BCC = "52817-20250102-4711"
BODY_SEPARATOR = "\x1e"
MIN_SECONDS = 1.0


# --- Connection and the helpers every operation shares ------------------------------------

def connect(data_dir, installation):
    path = os.path.join(data_dir, "install", installation, "Corvanta.sqlite")
    db = sqlite3.connect(path, isolation_level=None, timeout=5.0)
    # The settings the program gives its connection (store/datamodule.cpp).
    db.execute("PRAGMA journal_mode = WAL")
    db.execute("PRAGMA synchronous = NORMAL")
    db.execute("PRAGMA wal_autocheckpoint = 1000")
    db.execute("PRAGMA journal_size_limit = %d" % (4 * 1024 * 1024))
    return db


def connect_pg(data_dir, installation):
    """The PostgreSQL login an installation of the run names (install/NAME/installation.ini):
    its own schema on the bench's server holds the tables."""
    import psycopg  # Debian's python3-psycopg; only the PostgreSQL cases need it
    settings = configparser.ConfigParser()
    settings.read(os.path.join(data_dir, "install", installation, "installation.ini"))
    database = settings["Database"]
    return psycopg.connect(host="127.0.0.1", port=int(database["Port"]), user=database["UserName"],
                           password=database["Password"].strip('"'), dbname="Corvanta", autocommit=True)


class PgStatements:
    """The statements of the SQLite reference run through psycopg: "?" placeholders become "%s",
    and BEGIN IMMEDIATE (SQLite's write lock) a plain BEGIN."""

    def __init__(self, db):
        self.db = db

    def execute(self, statement, values=()):
        if statement == "BEGIN IMMEDIATE":
            statement = "BEGIN"
        return self.db.execute(statement.replace("?", "%s"), values)


def sql_datetime(value):
    return value.strftime("%Y-%m-%d %H:%M:%S.") + "%03d" % (value.microsecond // 1000)


def long_datetime(value):
    return value.strftime("%a, %d %B %Y %H:%M:%S")


def trimmed(text):
    return text.strip("".join(chr(code) for code in range(33)))


class UniqueRefs:
    """Keys of the form TEXT-YYYYMMDD-N, never the same twice in one run."""

    def __init__(self):
        self.issued = set()

    def make(self, text, length):
        head_length = length - 15
        head = text[:head_length] if head_length > 0 else ""
        prefix = "%s-%s-" % (head, datetime.date.today().strftime("%Y%m%d"))
        while True:
            key = prefix + str(random.randint(1, 99998))
            if key not in self.issued:
                self.issued.add(key)
                return key


def customer_key(sender):
    start = sender.rfind("<")
    if start < 0:
        key = trimmed(sender)
    else:
        end = sender.find(">", start + 1)
        key = sender[start + 1:end if end >= 0 else None]
    return "".join(chr(ord(c) - 32) if "a" <= c <= "z" else c for c in key)


def find_customer(db, sender):
    key = customer_key(sender)
    if not key:
        return None
    return db.execute('SELECT Customer_Name, CustomerBcc FROM "Customer_Table" WHERE AlarmID = ? '
                      "ORDER BY AlarmID, CustomerID LIMIT 1", (key,)).fetchone()


def set_message_customer(db, msg_bcc, name, bcc):
    db.execute('UPDATE "eMailMsg_Table" SET CustomerName = ?, CustomerBcc = ? WHERE eMailNum = '
               '(SELECT eMailNum FROM "eMailMsg_Table" WHERE MsgBcc = ? ORDER BY MsgBcc, eMailNum LIMIT 1)',
               (name, bcc, msg_bcc))


# --- Capture ------------------------------------------------------------------------------

def decode_text(data, charset):
    data = data.replace(b"\0", b"")
    for candidate in (charset, "utf-8", ANSI_CODE_PAGE):
        if candidate:
            try:
                return data.decode(candidate)
            except (LookupError, UnicodeDecodeError):
                pass
    return data.decode(ANSI_CODE_PAGE, "replace")


def with_crlf_lines(text):
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return "".join((line[:-1] if line.endswith("\r") else line) + "\r\n" for line in lines)


def header_text(message, name):
    raw = message.get(name)
    if raw is None:
        return ""
    unfolded = re.sub(r"\r?\n(?=[ \t])", "", str(raw))
    return trimmed(str(email.header.make_header(email.header.decode_header(unfolded))))


def addresses(message, name):
    texts = []
    for display, address in email.utils.getaddresses(message.get_all(name, [])):
        if not address:
            continue
        if display:
            display = str(email.header.make_header(email.header.decode_header(display)))
            texts.append(email.utils.formataddr((display, address)))
        else:
            texts.append(address)
    return texts


PRIORITY_WORDS = {"urgent": 1, "high": 2, "normal": 3, "low": 4, "non-urgent": 5}


def priority_of(message):
    level = re.match(r"\d*", header_text(message, "X-Priority")).group(0)
    if level and 1 <= int(level) <= 5:
        return int(level)
    for name in ("Importance", "Priority", "X-MSMail-Priority"):
        word = re.match(r"[A-Za-z-]*", header_text(message, name)).group(0).lower()
        if word in PRIORITY_WORDS:
            return PRIORITY_WORDS[word]
    return 3


def body_of(message):
    if not message.is_multipart():
        return with_crlf_lines(decode_text(message.get_payload(decode=True) or b"", message.get_content_charset()))
    html = None
    for part in message.walk():
        if (part.get_content_maintype() == "text" and part.get_content_subtype() == "html"
                and part.get_content_disposition() != "attachment"):
            html = part
    if html is None:
        return ""
    return with_crlf_lines(decode_text(html.get_payload(decode=True) or b"", html.get_content_charset()))


class Capture:
    INSERT = ('INSERT INTO "eMailMsg_Table" (Msg_Stage, MsgBcc, Msg_ID, MsgReceived, MsgReceivedStr, Msg_From, '
              "Msg_cc, Msg_Subject, Msg_Date, Msg_DateStr, Msg_Receipient, Msg_Priority, Msg_Orginization, "
              "Msg_ContenetType, Msg_Body, Msg_Bytes, MajorMinAlarm, MajorMinAlarmID) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")

    def __init__(self, db):
        self.db = db
        self.keys = UniqueRefs()

    def capture(self, raw):
        message = email.message_from_bytes(raw, policy=email.policy.compat32)
        subject = header_text(message, "Subject")
        sender = (addresses(message, "From") or [""])[0]
        try:
            date = email.utils.parsedate_to_datetime(message["Date"]).astimezone()
        except (TypeError, ValueError):
            date = None
        if subject == "Alarm List e-mail":
            stage, kind, kind_id = 0, "Minor Alarm", 0
        elif subject == "Major Alarm e-mail":
            stage, kind, kind_id = 0, "Major Alarm", 1
        else:
            stage, kind, kind_id = 9, "", 99
        msg_bcc = self.keys.make(str(random.randint(1, 99998)), 50)
        received = datetime.datetime.now()
        # As in the program, the stored mails are made durable once per POP3 session, before the
        # QUIT that lets the server delete them; that is not part of capturing one mail.
        self.db.execute("BEGIN IMMEDIATE")
        self.db.execute(self.INSERT, (
            stage, msg_bcc, header_text(message, "Message-ID"), sql_datetime(received), long_datetime(received),
            sender, ", ".join(addresses(message, "Cc")), subject, sql_datetime(date) if date else None,
            long_datetime(date) if date else "", ", ".join(addresses(message, "Disposition-Notification-To")),
            priority_of(message), header_text(message, "Organization"), message.get_content_type(),
            body_of(message), 0, kind, kind_id))
        customer = find_customer(self.db, sender)
        if customer:
            set_message_customer(self.db, msg_bcc, *customer)
        self.db.execute("COMMIT")


class PgCapture(Capture):
    """The same capture on PostgreSQL with psycopg: the same statements, one transaction per
    mail; a commit there is on the disk when it returns, as the program's are."""

    def __init__(self, db):
        super().__init__(PgStatements(db))


# --- Alarm storing ------------------------------------------------------------------------

def load_severities():
    """The severity table, read from the program's source so that both use the same one."""
    with open(os.path.join(ROOT, "alarms", "alarmseverity.cpp"), encoding="utf-8") as source:
        return {name: int(level) for name, level in re.findall(r'\{"([^"]+)", (\d)\}', source.read())}


class AlarmStore:
    INSERT = ('INSERT INTO "eMailAlarmsTable" (StatusID, StatusStr, AlarmBcc, CustomerName, CustomerBcc, '
              "AlarmMessage, MinMarAlarm, Alarm_DateTime, Alarm_Date, Alarm_Time, AlarmName, AlarmPos) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
    DUPLICATE = ('SELECT 1 FROM "eMailAlarmsTable" WHERE Alarm_Date = ? AND Alarm_Time = ? '
                 "AND COALESCE(CustomerBcc, '') = ? AND COALESCE(AlarmName, '') = ? AND COALESCE(AlarmPos, '') = ? LIMIT 1")

    def __init__(self, db):
        self.db = db
        self.refs = UniqueRefs()
        self.severities = load_severities()

    def process_body(self, msg_bcc, sender, body):
        self.db.execute("BEGIN IMMEDIATE")
        customer = find_customer(self.db, sender) or ("UNALLOCATED CUSTOMER", "")
        text = body if body.endswith("\t") else body + "\t"
        # A line ends at a TAB that follows a LF; what follows the last such TAB is no line.
        stored_any = False
        for piece in text.split("\n\t")[:-1]:
            line = piece + "\n"
            if len(line) < 5 or "POSITION" in line:
                continue
            self.store_line(customer, line)
            stored_any = True
        if stored_any:
            set_message_customer(self.db, msg_bcc, *customer)
        self.db.execute("COMMIT")

    def store_line(self, customer, line):
        alarm = self.parse_line(line)
        if alarm:
            self.store_alarm(customer, *alarm)

    @staticmethod
    def parse_line(line):
        """The working line, date, time, name and position of a line; None when they do not convert."""
        working = line + "\t"
        fields = [trimmed(field) for field in working.split("\t")[:4]]
        try:
            date_text, time_text = fields[0], fields[1]
            date = datetime.date(int(date_text[6:10]), int(date_text[0:2]), int(date_text[3:5]))
            moment = datetime.time(int(time_text[0:2]), int(time_text[3:5]), int(time_text[6:8]))
        except (ValueError, IndexError):
            return None
        return working, date, moment, fields[2], fields[3]

    # SQLite takes the ISO texts the program binds; psycopg binds the typed values.
    @staticmethod
    def bound(value):
        return value.isoformat()

    def store_alarm(self, customer, working, date, moment, name, position):
        if self.db.execute(self.DUPLICATE, (self.bound(date), self.bound(moment), customer[1], name,
                                            position)).fetchone():
            return
        key = "%02d/%02d/%04d %02d:%02d:%02d" % (date.day, date.month, date.year, moment.hour, moment.minute,
                                                 moment.second)
        self.db.execute(self.INSERT, (
            0, "New", self.refs.make("", 50), customer[0], customer[1], working, self.severities.get(name, 9), key,
            self.bound(date), self.bound(moment), name, position))


class AlarmStorePg(AlarmStore):
    """The same on PostgreSQL: psycopg's placeholders, typed columns, and the alarms of the body's
    customer locked before its first duplicate test (the key the program computes, so that both
    could share one database)."""

    INSERT = AlarmStore.INSERT.replace("?", "%s")
    DUPLICATE = AlarmStore.DUPLICATE.replace("?", "%s")
    LOCK = "SELECT pg_advisory_xact_lock(%s)"

    def process_body(self, msg_bcc, sender, body):
        with self.db.transaction():
            customer = self.db.execute('SELECT Customer_Name, CustomerBcc FROM "Customer_Table" WHERE AlarmID = %s '
                                       "ORDER BY AlarmID, CustomerID LIMIT 1", (customer_key(sender),)).fetchone()
            customer = customer or ("UNALLOCATED CUSTOMER", "")
            text = body if body.endswith("\t") else body + "\t"
            lines = [piece + "\n" for piece in text.split("\n\t")[:-1]]
            lines = [line for line in lines if len(line) >= 5 and "POSITION" not in line]
            alarms = [alarm for alarm in (self.parse_line(line) for line in lines) if alarm]
            if alarms:
                self.db.execute(self.LOCK, (lock_key("customer alarms\x1f" + (customer[1] or "")),)).fetchall()
            for alarm in alarms:
                self.store_alarm(customer, *alarm)
            if lines:
                self.db.execute('UPDATE "eMailMsg_Table" SET CustomerName = %s, CustomerBcc = %s WHERE eMailNum = '
                                '(SELECT eMailNum FROM "eMailMsg_Table" WHERE MsgBcc = %s ORDER BY MsgBcc, eMailNum '
                                "LIMIT 1)", (customer[0], customer[1], msg_bcc))

    @staticmethod
    def bound(value):
        return value


def lock_key(text):
    """The program's advisory lock key of a text (store/sqlsupport.cpp, Sql::lockKey)."""
    return int.from_bytes(hashlib.sha1(text.encode("utf-8")).digest()[:8], "big", signed=True)


def alarm_bodies(data_dir, lines):
    with open(os.path.join(data_dir, "alarm-bodies", "lines-%d.txt" % lines), encoding="utf-8") as file:
        return [body for body in file.read().split(BODY_SEPARATOR) if body]


def time_alarm_storing(store, data_dir, results, prefix, body_lines):
    for lines in body_lines:
        bodies = alarm_bodies(data_dir, lines)
        figure = timed(lambda call: store.process_body(ALARM_MESSAGE_BCC, ALARM_SENDER, bodies[call]),
                       iterations=len(bodies))
        figure["lines_per_call"] = lines
        results["%s/%d" % (prefix, lines)] = figure
        print("  %-9s %-6d %.0f lines/s" % (prefix, lines, lines / figure["seconds_per_call"]), flush=True)


def run_alarms(data_dir, out_path):
    results = {}
    db = connect(data_dir, "alarms-reference")
    time_alarm_storing(AlarmStore(db), data_dir, results, "alarms", ALARM_BODY_LINES)
    db.close()
    with open(out_path, "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1)


def run_alarms_pg(data_dir, installation, out_path):
    results = {}
    with connect_pg(data_dir, installation) as db:
        time_alarm_storing(AlarmStorePg(db), data_dir, results, "alarms_pg", (100,))
    with open(out_path, "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1)


# --- The idle tick and the message list -----------------------------------------------------

def idle_tick(db):
    return db.execute('SELECT MsgBcc, Msg_From, Msg_Body FROM "eMailMsg_Table" WHERE Msg_Stage = ? '
                      "ORDER BY MsgBcc, eMailNum LIMIT 1", (0,)).fetchone()


LIST_FIELDS = ("eMailNum", "Msg_Priority", "Msg_Subject", "Msg_From", "Msg_DateStr", "MsgProcessStr")


def first_screen(db):
    cursor = db.execute('SELECT * FROM "eMailMsg_Table" ORDER BY eMailNum DESC')
    names = [column[0].lower() for column in cursor.description]
    fields = [names.index(name.lower()) for name in LIST_FIELDS]
    body = names.index("msg_body")
    rows = [tuple(row[field] for field in fields) + (len((row[body] or "").encode("utf-8")),)
            for row in cursor.fetchmany(256)]
    cursor.close()
    return rows


ALARM_FIELDS = "AlarmNum, Alarm_DateTime, AlarmName, AlarmPos, CustomerName, MinMarAlarm, StatusStr"
# The alarm view's cases: no filter, one customer, a text in the name or the position.
ALARM_SCREENS = {
    "": ("", ()),
    "_customer": (" WHERE CustomerBcc = ?", ("CUST-000007",)),
    "_search": (" WHERE LOWER(AlarmName) LIKE ? OR LOWER(AlarmPos) LIKE ?", ("%c1-s3-%", "%c1-s3-%")),
}


def alarm_screen(db, where, values):
    cursor = db.execute('SELECT %s FROM "eMailAlarmsTable"%s ORDER BY AlarmNum DESC' % (ALARM_FIELDS, where), values)
    rows = cursor.fetchmany(256)
    cursor.close()
    return rows


def pg_first_screen(db):
    """The first screen on PostgreSQL: psycopg reads a whole result when it runs, so the page is
    asked for with LIMIT, as one would write it there."""
    cursor = db.execute('SELECT * FROM "eMailMsg_Table" ORDER BY eMailNum DESC LIMIT %s', (256,))
    names = [column.name.lower() for column in cursor.description]
    fields = [names.index(name.lower()) for name in LIST_FIELDS]
    body = names.index("msg_body")
    rows = [tuple(row[field] for field in fields) + (len((row[body] or "").encode("utf-8")),)
            for row in cursor.fetchall()]
    cursor.close()
    return rows


def whole_count(db, table):
    return db.execute('SELECT COUNT(*) FROM "%s"' % table).fetchone()[0]


# --- Timing -------------------------------------------------------------------------------

def timed(work, iterations=None, min_seconds=MIN_SECONDS):
    """Mean wall time per call: a fixed number of calls, or as many as fill min_seconds."""
    count = 0
    start = time.perf_counter()
    while True:
        work(count)
        count += 1
        elapsed = time.perf_counter() - start
        if (iterations is not None and count == iterations) or (iterations is None and elapsed >= min_seconds):
            return {"seconds_per_call": elapsed / count, "calls": count}


def read_bytes(path):
    with open(path, "rb") as file:
        return file.read()


CAPTURE_MAILS = {"2KB": "mail-2k.eml", "100KB": "mail-100k.eml", "5MB": "mail-5m.eml", "20MB": "mail-20m.eml"}
RETR_MESSAGES = {"1MB": (1, "mail-1m.eml"), "20MB": (2, "mail-20m.eml")}
ALARM_BODY_LINES = (10, 100, 1000)


def has_installation(data_dir, installation):
    return os.path.exists(os.path.join(data_dir, "install", installation, "installation.ini"))


def run_timed(data_dir, out_path, pop3, only=None):
    """With only="capture", the capture, idle tick, list screen and TLS RETR cases alone."""
    results = {}
    db = connect(data_dir, "capture-reference")
    capture = Capture(db)
    for label, mail in CAPTURE_MAILS.items():
        if only and label not in ("2KB", "100KB"):
            continue
        raw = read_bytes(os.path.join(data_dir, "mails", mail))
        results["capture/" + label] = timed(lambda _: capture.capture(raw))
        print("  capture %-6s %.3f ms" % (label, results["capture/" + label]["seconds_per_call"] * 1e3), flush=True)
    db.close()

    if has_installation(data_dir, "capture-pg-reference"):
        pg = connect_pg(data_dir, "capture-pg-reference")
        capture = PgCapture(pg)
        raw = read_bytes(os.path.join(data_dir, "mails", CAPTURE_MAILS["2KB"]))
        results["capture/2KB_PG"] = timed(lambda _: capture.capture(raw))
        print("  capture 2KB on PostgreSQL %.3f ms" % (results["capture/2KB_PG"]["seconds_per_call"] * 1e3), flush=True)
        pg.close()
    for label, installation in (("10k_PG", "list-10k-pg"), ("1M_PG", "list-1m-pg")):
        if not has_installation(data_dir, installation):
            continue
        pg = connect_pg(data_dir, installation)
        statements = PgStatements(pg)
        results["idle_tick/" + label] = timed(lambda _: idle_tick(statements))
        results["first_screen/" + label] = timed(lambda _: pg_first_screen(pg))
        pg.close()

    db = connect(data_dir, "alarms-reference")
    if not only:
        time_alarm_storing(AlarmStore(db), data_dir, results, "alarms", ALARM_BODY_LINES)
    db.close()

    for label, installation in (("10k", "list-10k"), ("1M", "list-1m")):
        db = connect(data_dir, installation)
        results["idle_tick/" + label] = timed(lambda _: idle_tick(db))
        results["first_screen/" + label] = timed(lambda _: first_screen(db))
        for case, (where, values) in ALARM_SCREENS.items():
            if label == "1M" or not case:
                results["alarm_screen/" + label + case] = timed(lambda _: alarm_screen(db, where, values))
        if label == "1M":
            results["whole_count/messages_1M"] = timed(lambda _: whole_count(db, "eMailMsg_Table"))
            results["whole_count/alarms_1M"] = timed(lambda _: whole_count(db, "eMailAlarmsTable"))
        db.close()

    if pop3:
        port, user, password = pop3[:3]
        connections = {"retr/": lambda: poplib.POP3("127.0.0.1", int(port), timeout=60)}
        if len(pop3) == 5:
            tls_port, ca_file = pop3[3:]
            # TLS from the first byte, the certificate checked against the CA file and the host name.
            context = ssl.create_default_context(cafile=ca_file)
            connections["retr_tls/"] = lambda: poplib.POP3_SSL("127.0.0.1", int(tls_port), timeout=60, context=context)
        for (kind, open_client), (label, (number, mail)) in itertools.product(connections.items(),
                                                                              RETR_MESSAGES.items()):
            if only and kind != "retr_tls/":
                continue
            expected = len(read_bytes(os.path.join(data_dir, "mails", mail)))
            client = open_client()
            client.user(user)
            client.pass_(password)
            held = {}

            def retrieve(_):
                _, lines, _ = client.retr(number)
                held["raw"] = b"\r\n".join(lines) + b"\r\n"
            figure = timed(retrieve)
            client.quit()
            if len(held["raw"]) != expected:
                raise SystemExit("RETR %d gave %d bytes, the sample mail has %d" % (number, len(held["raw"]), expected))
            figure["message_bytes"] = expected
            results[kind + label] = figure

    for label, mail in {} if only else CAPTURE_MAILS.items():
        output = subprocess.run([sys.executable, os.path.abspath(__file__), "peak", data_dir,
                                 os.path.join(data_dir, "mails", mail)], check=True, capture_output=True, text=True)
        results["peak/" + label] = json.loads(output.stdout)

    with open(out_path, "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1)


# --- Peak memory of one capture -------------------------------------------------------------

def residency():
    with open("/proc/self/status", encoding="ascii") as status:
        text = status.read()
    return {field: int(re.search(r"^%s:\s+(\d+) kB" % field, text, re.M).group(1)) for field in ("VmRSS", "VmHWM")}


def run_peak(data_dir, mail_path):
    db = connect(data_dir, "capture-reference")
    capture = Capture(db)
    capture.capture(read_bytes(os.path.join(data_dir, "mails", "mail-2k.eml")))
    with open("/proc/self/clear_refs", "w", encoding="ascii") as clear:
        clear.write("5")
    before = residency()["VmRSS"]
    raw = read_bytes(mail_path)
    capture.capture(raw)
    print(json.dumps({"mail": mail_path, "message_bytes": len(raw), "baseline_kb": before,
                      "peak_kb": residency()["VmHWM"] - before}))


# --- The idle program -----------------------------------------------------------------------

def run_idle(data_dir, installation, seconds):
    """The program's timers with nothing to do: the clock every second, the start-up countdown of
    21 s, then the processing tick every 150 ms and the mail tick every second, which checks the
    mailbox (log in, STAT, QUIT) at once and then about every five minutes."""
    db = connect(data_dir, installation)
    account = db.execute('SELECT MailServer, Port, UserName, Password FROM "eMailConfig_Table" '
                         "WHERE Protocol = 0 ORDER BY Protocol, ConfigID LIMIT 1").fetchone()
    start = time.monotonic()
    next_clock = start + 1.0
    cycles_start = start + 21.0
    next_processing = cycles_start
    next_mail_tick = cycles_start
    next_check = cycles_start
    while True:
        now = time.monotonic()
        if now - start >= seconds:
            break
        if now >= next_clock:
            datetime.datetime.now().strftime("%a, %d %b %Y %I:%M:%S %p")
            next_clock += 1.0
        if now >= next_processing:
            idle_tick(db)
            next_processing += 0.15
        if now >= next_mail_tick:
            if now >= next_check and account:
                client = poplib.POP3(account[0], account[1], timeout=30)
                client.user(account[2])
                client.pass_(account[3])
                client.stat()
                client.quit()
                next_check = now + 299.9808
            next_mail_tick += 1.0
        time.sleep(max(0.0, min(next_clock, next_processing, next_mail_tick) - time.monotonic()))


def main(argv):
    only = None
    if len(argv) >= 3 and argv[0] == "timed" and argv[1] == "--only":
        only, argv = argv[2], argv[:1] + argv[3:]
    if len(argv) >= 3 and argv[0] == "timed" and only in (None, "capture"):
        run_timed(argv[1], argv[2], argv[3:] if len(argv) in (6, 8) else None, only)
    elif len(argv) == 3 and argv[0] == "alarms":
        run_alarms(argv[1], argv[2])
    elif len(argv) == 4 and argv[0] == "alarms-pg":
        run_alarms_pg(argv[1], argv[2], argv[3])
    elif len(argv) == 3 and argv[0] == "peak":
        run_peak(argv[1], argv[2])
    elif len(argv) == 4 and argv[0] == "idle":
        run_idle(argv[1], argv[2], float(argv[3]))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
