#pragma once

#include "store/mailaccounts.h"
#include "store/options.h"
#include "store/services.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The Account Settings dialog: shows the POP3 and SMTP accounts of the run settings and, on
// Save, writes them into their account rows and back into the run settings.
class TfrmOptions final : public QDialog {
    Q_OBJECT

public:
    static constexpr auto Caption = "Orlent Systems: Varnex Tools ~ Account Settings";
    static constexpr int DefaultPop3Port = 110;
    static constexpr int DefaultSmtpPort = 25;

    // A failing Save shows the failure's text in a box captioned failureCaption (the
    // application's title) and leaves the dialog open.
    TfrmOptions(MailAccounts &accounts, Options_Record &options, Notifier &notifier, QString failureCaption,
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
    void noteCut(const QLineEdit *edit);
    void checkPorts();
    void showNotes();

    MailAccounts &m_accounts;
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
