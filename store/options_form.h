#pragma once

#include "store/options.h"
#include "store/services.h"

#include <QDialog>
#include <QSqlDatabase>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The Account Settings dialog: shows the POP3 and SMTP accounts of the run settings and, on
// Save, writes them into their rows of eMailConfig_Table and back into the run settings.
class TfrmOptions final : public QDialog {
    Q_OBJECT

public:
    static constexpr auto Caption = "Orlent Systems: Varnex Tools ~ Account Settings";
    static constexpr int DefaultPop3Port = 110;
    static constexpr int DefaultSmtpPort = 25;

    // A failing Save shows the failure's text in a box captioned failureCaption (the
    // application's title) and leaves the dialog open.
    TfrmOptions(QSqlDatabase db, Options_Record &options, Notifier &notifier, QString failureCaption,
                QWidget *parent = nullptr);
    ~TfrmOptions() override;

    void FormShow();
    void cmdSaveClick();
    void cmdCloseClick();
    // Any change of an edit or of the authentication choice offers Save.
    void ControlChange();

    // What the dialog says below the fields: a port that is no number or lies outside 1 to
    // 65535 (and what Save stores for it), and a text cut to its field's length.
    QString note() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Account {
        QString server;
        int port = 0;
        QString userName;
        QString password;
        QString email;
    };
    // Edits the first row of the protocol in ByProtocol order, or appends one; throws DbError.
    void saveAccountRow(int protocol, const Account &account);
    void noteCut(const QLineEdit *edit);
    void checkPorts();
    void showNotes();

    QSqlDatabase m_db;
    Options_Record &m_options;
    Notifier &m_notifier;
    QString m_failureCaption;

    QLineEdit *edtPOPServer;
    QLineEdit *edtPOPPort;
    QLineEdit *edtPopAccount;
    QLineEdit *edtPopPassword;
    QLineEdit *edtPopEmail;
    QLineEdit *edtSMTPServer;
    QLineEdit *edtSMTPPort;
    QComboBox *cboAuthType;
    QLineEdit *edtSMTPAccount;
    QLineEdit *edtSMTPPassword;
    QPushButton *cmdSave;
    QPushButton *cmdClose;
    QLabel *lblNote;
    QString m_cutNote;
    QStringList m_portNotes;
};
