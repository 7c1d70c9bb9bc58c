-- Tables of the shared "Corvanta" database, SQLite edition.
-- Applied by scripts/ and the tests (sqlite3 Corvanta.sqlite < db/sqlite.sql); the program creates no table but
-- its own eMailUidl_Table.
-- Date-times are ISO 8601 text in local time ("yyyy-MM-dd HH:mm:ss.zzz", dates "yyyy-MM-dd", times "HH:mm:ss").

PRAGMA journal_mode = WAL;

CREATE TABLE "eMailConfig_Table" (
    ConfigID     INTEGER PRIMARY KEY AUTOINCREMENT,
    Protocol     INTEGER NOT NULL,
    MailServer   TEXT,
    Port         INTEGER,
    UserName     TEXT,
    Password     TEXT,
    eMailAddress TEXT
);
CREATE INDEX ByProtocol ON "eMailConfig_Table" (Protocol, ConfigID);

CREATE TABLE "eMailMsg_Table" (
    eMailNum         INTEGER PRIMARY KEY AUTOINCREMENT,
    MsgBcc           TEXT NOT NULL,
    Msg_Stage        INTEGER NOT NULL,
    Msg_ID           TEXT,
    MsgReceived      TEXT,
    MsgReceivedStr   TEXT,
    Msg_From         TEXT,
    Msg_cc           TEXT,
    Msg_Subject      TEXT,
    Msg_Date         TEXT,
    Msg_DateStr      TEXT,
    Msg_Receipient   TEXT,
    Msg_Priority     INTEGER,
    Msg_Orginization TEXT,
    Msg_ContenetType TEXT,
    Msg_Body         TEXT,
    Msg_Bytes        INTEGER,
    MajorMinAlarm    TEXT,
    MajorMinAlarmID  INTEGER,
    CustomerName     TEXT,
    CustomerBcc      TEXT,
    MsgProcess       TEXT,
    MsgProcessStr    TEXT
);
CREATE INDEX ByMsgBcc ON "eMailMsg_Table" (MsgBcc, eMailNum);
-- Serves the processing cycle's "Msg_Stage = 0" filter in ByMsgBcc order.
CREATE INDEX ByMsgStage ON "eMailMsg_Table" (Msg_Stage, MsgBcc, eMailNum);
-- The row numbers alone: the message list counts and skips rows here instead of in the rows.
CREATE INDEX ByEMailNum ON "eMailMsg_Table" (eMailNum);

CREATE TABLE "Customer_Table" (
    CustomerID    INTEGER PRIMARY KEY AUTOINCREMENT,
    Customer_Name TEXT,
    CustomerBcc   TEXT,
    AlarmID       TEXT  -- the customer's sender address in upper case
);
CREATE INDEX ByAlarmID ON "Customer_Table" (AlarmID, CustomerID);

CREATE TABLE "eMailAlarmsTable" (
    AlarmNum       INTEGER PRIMARY KEY AUTOINCREMENT,
    StatusID       INTEGER,
    StatusStr      TEXT,
    AlarmBcc       TEXT,
    CustomerName   TEXT,
    CustomerBcc    TEXT,
    AlarmMessage   TEXT,
    MinMarAlarm    INTEGER,
    Alarm_DateTime TEXT,
    Alarm_Date     TEXT,
    Alarm_Time     TEXT,
    AlarmName      TEXT,
    AlarmPos       TEXT
);
CREATE INDEX ByAlarmDateTime ON "eMailAlarmsTable" (Alarm_DateTime, AlarmNum);
-- Serves the duplicate test, which compares the date and time columns: Alarm_DateTime holds the
-- regional separators of whichever installation stored the row.
CREATE INDEX ByAlarmDate ON "eMailAlarmsTable" (Alarm_Date, Alarm_Time);

-- The unique ids (POP3 UIDL) of mails whose rows are stored but whose deletion on the server a
-- QUIT has not yet confirmed, per mailbox account (user@host:port). The program creates this
-- table itself where a database lacks it.
CREATE TABLE IF NOT EXISTS "eMailUidl_Table" (
    Account TEXT NOT NULL,
    Uidl    TEXT NOT NULL,
    MsgBcc  TEXT,
    Stored  TEXT,
    PRIMARY KEY (Account, Uidl)
);
