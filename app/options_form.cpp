/*
 * Builds the account settings dialog with a POP3 and an SMTP group and carries their values
 * between the edits and the options record. Each showing refills the edits from the record.
 * Changes in the edits then offer the Save button, cut texts that exceed their byte limit and
 * recheck the ports; the resulting notes share one label in the footer. Save writes both accounts
 * to the store first and updates the record only when that succeeded, so a failed save leaves the
 * record as it was and the dialog open.
 */
#include "app/options_form.h"

#include "app/logging.h"
#include "store/textutil.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

namespace {

const QSize OuterSize(730, 299);
constexpr int StripHeight = 41;  // the header and the button strip
const QSize GroupSize(345, 160);
const QSize ButtonSize(80, 27);
constexpr int IconSize = 32;
constexpr int ControlFontPixels = 11;
constexpr int TitleFontPixels = 20;
constexpr int PortEditWidth = 60;
constexpr int ChoiceWidth = 120;
const QColor TitleGrey(0x80, 0x80, 0x80);
constexpr int PasswordBullet = 0x2022;  // one per character

// Sized in pixels and not in points, so the text keeps its proportion to the fixed pixel sizes
// above whatever the screen's resolution.
QFont tahoma(int pixels, bool bold = false)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// A port text as a whole number: leading blanks are skipped, anything after the digits fails
// the conversion, as does a number out of range. No range check beyond that.
std::optional<int> portNumber(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size() && text.at(start) == u' ')
        ++start;
    const QStringView number = QStringView(text).mid(start);
    // One sign is allowed before the digits: "+25" and "-5" are numbers, while "+" alone has no
    // digits and gives nothing.
    const qsizetype firstDigit = !number.isEmpty() && (number.front() == u'+' || number.front() == u'-') ? 1 : 0;
    const QStringView digits = number.mid(firstDigit);
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    // Digits alone do not ensure that the value fits: 99999999999 exceeds an int, ok becomes false
    // and the result is empty.
    const int value = number.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// The fallback replaces only a text that is no number. A number outside the port range, such as
// 70000, is returned as it is. checkPorts uses the same portNumber, so its notes agree with what
// Save stores.
int portFromText(const QString &text, int fallback)
{
    return portNumber(text).value_or(fallback);
}

// The longest texts the fields take, in UTF-8 bytes, as the mail client sends them: a host name
// (253), the argument of POP3's USER and PASS within a 255-byte command line (248), an e-mail
// address (254), an SMTP account's name and password (255), a port's digits.
constexpr int ServerLength = 253;
// The 255 bytes less five for "USER " or "PASS " and two for the line end.
constexpr int Pop3ArgumentLength = 248;
constexpr int AddressLength = 254;
constexpr int SmtpArgumentLength = 255;
constexpr int PortLength = 16;
constexpr int LowestPort = 1;
constexpr int HighestPort = 65535;
const QColor NoteColour(0xA0, 0x20, 0x10);
constexpr auto MarkedPortStyle = "QLineEdit { border: 2px solid #C0392B; background: #FDECEA; }";

// A text cut to at most that many bytes in UTF-8, at a character's end.
QString cutToBytes(const QString &text, int bytes)
{
    QString cut = text;
    while (cut.toUtf8().size() > bytes)
        cut.chop(cut.size() > 1 && cut.at(cut.size() - 1).isLowSurrogate() ? 2 : 1);
    return cut;
}

// The property is set by addEdit; an edit made in another way would give an empty caption.
QString captionOf(const QLineEdit *edit)
{
    return edit->property("caption").toString();
}

// The dialog's title with its mirror image fading out below it.
class ReflectedTitle final : public QWidget {
public:
    ReflectedTitle(const QString &text, QWidget *parent) : QWidget(parent), m_text(text)
    {
        setFont(tahoma(TitleFontPixels, true));
        // Measured after setFont, as the width depends on the bold title font.
        setMinimumWidth(QFontMetrics(font()).horizontalAdvance(m_text) + 4);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QFontMetrics metrics(font());
        // The letters are drawn into a transparent image first, because the reflection needs their
        // pixels with alpha to flip and fade them.
        QImage text(QSize(width(), metrics.height()), QImage::Format_ARGB32_Premultiplied);
        text.fill(Qt::transparent);
        {
            QPainter painter(&text);
            painter.setFont(font());
            painter.setPen(TitleGrey);
            painter.drawText(0, metrics.ascent(), m_text);
        }
        QImage reflection = text.mirrored(false, true);
        {
            QPainter painter(&reflection);
            // DestinationIn keeps the colour of the letters and multiplies their alpha by that of
            // the gradient. The black of the gradient therefore never shows: the image keeps about
            // 55 percent (140 of 255) at its top and nothing from three quarters down.
            painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            QLinearGradient fade(0, 0, 0, reflection.height());
            fade.setColorAt(0, QColor(0, 0, 0, 140));
            fade.setColorAt(0.75, QColor(0, 0, 0, 0));
            painter.fillRect(reflection.rect(), fade);
        }
        QPainter painter(this);
        // With an ascent of 20 and a height of 25, the baseline lies at 2 + 20 = 22. The
        // reflection is drawn at 2 + 40 - 25 = 17, and its own baseline is 5 below its top, so the
        // two meet at 22.
        const int top = 2;
        painter.drawImage(0, top, text);
        // Mirrored at the baseline, so the reflection starts where the letters stand.
        painter.drawImage(0, top + 2 * metrics.ascent() - text.height(), reflection);
    }

private:
    QString m_text;
};

QWidget *strip(QWidget *parent, const QColor &top, const QColor &bottom)
{
    auto *widget = new QWidget(parent);
    widget->setFixedHeight(StripHeight);
    // A plain child widget does not paint its Window brush without this, and the gradient would
    // stay unseen.
    widget->setAutoFillBackground(true);
    QLinearGradient gradient(0, 0, 0, StripHeight);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    QPalette palette = widget->palette();
    palette.setBrush(QPalette::Window, gradient);
    widget->setPalette(palette);
    return widget;
}

// Plain pointers without ownership: the box belongs to the parent widget and the grid to the box.
struct Group {
    QGroupBox *box;
    QGridLayout *grid;
};

Group makeGroup(const char *caption, QWidget *parent)
{
    auto *box = new QGroupBox(QString::fromLatin1(caption), parent);
    // Bold for the caption only: the controls inside get the dialog's font of their own.
    box->setFont(tahoma(ControlFontPixels, true));
    box->setFixedSize(GroupSize);
    auto *grid = new QGridLayout(box);
    grid->setContentsMargins(10, 6, 10, 8);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    // Column 1 holds the controls and takes the width that the labels leave.
    grid->setColumnStretch(1, 1);
    return {box, grid};
}

template <typename Control> Control *addRow(const Group &group, const char *label, const char *name, Control *control)
{
    // Counted before the new items are added: 0 items give row 0, 2 give row 1, 6 give row 3.
    // Anything else put into this grid would shift the rows that follow.
    const int row = group.grid->count() / 2;  // a label and a control per row
    control->setObjectName(QLatin1String(name));
    control->setFont(tahoma(ControlFontPixels));
    auto *caption = new QLabel(QString::fromLatin1(label), group.box);
    caption->setFont(tahoma(ControlFontPixels));
    caption->setBuddy(control);
    group.grid->addWidget(caption, row, 0);
    group.grid->addWidget(control, row, 1);
    return control;
}

QLineEdit *addEdit(const Group &group, const char *label, const char *name, int longest, int fixedWidth = 0)
{
    auto *edit = addRow(group, label, name, new QLineEdit(group.box));
    edit->setMaxLength(longest);
    edit->setProperty("longest", longest);
    // The label without its access key mark, and which group it is in, for the notes.
    QString caption = QString::fromLatin1(label).remove(u'&');
    // "&Port" in the group " Pop3 Settings  " becomes "Port (Pop3)", which tells it from the SMTP
    // port in a note. "Incoming Mail Server (POP)" already ends in a bracket and stays as it is.
    if (!caption.endsWith(u')'))
        caption += QStringLiteral(" (") + group.box->title().trimmed().section(u' ', 0, 0) + u')';
    edit->setProperty("caption", caption);
    if (fixedWidth > 0) {
        edit->setFixedWidth(fixedWidth);
        group.grid->setAlignment(edit, Qt::AlignLeft);
    }
    return edit;
}

QPushButton *makeButton(const char *text, const char *name, QWidget *parent)
{
    auto *button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(ButtonSize);
    // Enter in an edit neither saves nor closes.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

TfrmOptions::TfrmOptions(MailAccounts &accounts, Options_Record &options, Notifier &notifier, QString failureCaption,
                         QWidget *parent)
    : QDialog(parent, Qt::Tool), m_accounts(accounts), m_options(options), m_notifier(notifier),
      m_failureCaption(std::move(failureCaption))
{
    setObjectName(QStringLiteral("frmOptions"));
    setWindowTitle(QString::fromLatin1(Caption));
    setSizeGripEnabled(true);
    resize(OuterSize);
    setFont(tahoma(ControlFontPixels));

    auto *header = strip(this, Qt::white, QColor(0xE8, 0xEE, 0xF6));
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(8, 4, 8, 0);
    auto *icon = new QLabel(header);
    icon->setFixedSize(IconSize, IconSize);
    icon->setPixmap(windowIcon().pixmap(IconSize, IconSize));
    headerLayout->addWidget(icon, 0, Qt::AlignTop);
    headerLayout->addWidget(new ReflectedTitle(QStringLiteral("Account Settings"), header), 1);

    auto *body = new QWidget(this);
    body->setAutoFillBackground(true);
    body->setPalette(QPalette(Qt::white));
    auto *bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(12, 10, 12, 10);
    bodyLayout->setSpacing(12);

    const Group pop = makeGroup(" Pop3 Settings  ", body);
    edtPOPServer = addEdit(pop, "&Incoming Mail Server (POP)", "edtPOPServer", ServerLength);
    edtPOPPort = addEdit(pop, "&Port", "edtPOPPort", PortLength, PortEditWidth);
    edtPopAccount = addEdit(pop, "&Account", "edtPopAccount", Pop3ArgumentLength);
    edtPopPassword = addEdit(pop, "&Password", "edtPopPassword", Pop3ArgumentLength);
    edtPopEmail = addEdit(pop, "&Your email", "edtPopEmail", AddressLength);

    const Group smtp = makeGroup(" SMTP Settings  ", body);
    edtSMTPServer = addEdit(smtp, "&Outgoing Mail Server (SMTP)", "edtSMTPServer", ServerLength);
    edtSMTPPort = addEdit(smtp, "&Port", "edtSMTPPort", PortLength, PortEditWidth);
    cboAuthType = addRow(smtp, "&Type:", "cboAuthType", new QComboBox(smtp.box));
    cboAuthType->addItems({QStringLiteral("None"), QStringLiteral("Simple Login")});
    cboAuthType->setCurrentIndex(-1);
    cboAuthType->setFixedWidth(ChoiceWidth);
    smtp.grid->setAlignment(cboAuthType, Qt::AlignLeft);
    edtSMTPAccount = addEdit(smtp, "&Account", "edtSMTPAccount", SmtpArgumentLength);
    edtSMTPPassword = addEdit(smtp, "&Password", "edtSMTPPassword", SmtpArgumentLength);

    // FormShow puts the stored passwords into these edits, so the echo mode is set here, before
    // the first showing.
    for (QLineEdit *password : {edtPopPassword, edtSMTPPassword}) {
        password->setEchoMode(QLineEdit::Password);
        password->setStyleSheet(QStringLiteral("lineedit-password-character: %1").arg(PasswordBullet));
    }

    bodyLayout->addWidget(pop.box, 0, Qt::AlignTop);
    bodyLayout->addWidget(smtp.box, 0, Qt::AlignTop);
    bodyLayout->addStretch(1);

    auto *footer = strip(this, Qt::white, Qt::white);
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(8, 7, 12, 7);
    footerLayout->setSpacing(8);
    lblNote = new QLabel(footer);
    lblNote->setObjectName(QStringLiteral("lblNote"));
    lblNote->setWordWrap(true);
    QPalette notePalette = lblNote->palette();
    notePalette.setColor(QPalette::WindowText, NoteColour);
    lblNote->setPalette(notePalette);
    footerLayout->addWidget(lblNote, 1);
    cmdSave = makeButton("Save", "cmdSave", footer);
    cmdSave->setFocusPolicy(Qt::ClickFocus);  // not reached with Tab
    cmdClose = makeButton("Close", "cmdClose", footer);
    footerLayout->addWidget(cmdSave);
    footerLayout->addWidget(cmdClose);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(body, 1);
    layout->addWidget(footer);

    // The order is chained pair by pair, so each control must follow its predecessor in this
    // array. cmdSave is left out, in step with its focus by click only.
    const QWidget *tabOrder[] = {edtPOPServer, edtPOPPort,  edtPopAccount,  edtPopPassword,  edtPopEmail, edtSMTPServer,
                                 edtSMTPPort,  cboAuthType, edtSMTPAccount, edtSMTPPassword, cmdClose};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(const_cast<QWidget *>(tabOrder[i - 1]), const_cast<QWidget *>(tabOrder[i]));

    for (QLineEdit *edit : {edtPOPServer, edtPOPPort, edtPopAccount, edtPopPassword, edtPopEmail, edtSMTPServer,
                            edtSMTPPort, edtSMTPAccount, edtSMTPPassword}) {
        connect(edit, &QLineEdit::textChanged, this, &TfrmOptions::ControlChange);
        // Input beyond the field's length is cut: the edit refuses the characters, or the bytes
        // of a text that is longer in UTF-8 than in characters are cut here.
        connect(edit, &QLineEdit::inputRejected, this, [this, edit] { noteCut(edit); });
        // setText emits textChanged again and so enters this handler a second time. The cut text
        // is then within the limit and the inner call returns at once, which ends the recursion.
        connect(edit, &QLineEdit::textChanged, this, [this, edit](const QString &text) {
            const int longest = edit->property("longest").toInt();
            if (text.toUtf8().size() <= longest)
                return;
            edit->setText(cutToBytes(text, longest));
            noteCut(edit);
        });
    }
    for (QLineEdit *port : {edtPOPPort, edtSMTPPort})
        connect(port, &QLineEdit::textChanged, this, &TfrmOptions::checkPorts);
    connect(cboAuthType, &QComboBox::currentIndexChanged, this, &TfrmOptions::ControlChange);
    connect(cmdSave, &QPushButton::clicked, this, &TfrmOptions::cmdSaveClick);
    connect(cmdClose, &QPushButton::clicked, this, &TfrmOptions::cmdCloseClick);
}

TfrmOptions::~TfrmOptions() = default;

void TfrmOptions::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimized window is
    // restored. Refilling the edits then would throw away what the user has typed and not yet
    // saved.
    if (!event->spontaneous())
        FormShow();
}

// Overwrites whatever an earlier showing left in the edits. Each setText that changes a text runs
// the same handlers as typing does, so the notes and the Save button have to be put right after
// the filling.
void TfrmOptions::FormShow()
{
    const MailAccount_Record pop = accountOf(m_options, Protocols::Pop3);
    const MailAccount_Record smtp = accountOf(m_options, Protocols::Smtp);
    edtPOPServer->setText(pop.MailServer);
    edtPOPPort->setText(QString::number(pop.Port));
    edtPopAccount->setText(pop.UserName);
    edtPopPassword->setText(pop.Password);
    edtPopEmail->setText(pop.eMailAddress);
    edtSMTPServer->setText(smtp.MailServer);
    edtSMTPPort->setText(QString::number(smtp.Port));
    edtSMTPAccount->setText(smtp.UserName);
    edtSMTPPassword->setText(smtp.Password);
    // A stored text longer than its field has been cut by the filling: Save would store it so.
    m_cutNote.clear();
    // setText shortens a text to the maximum length without a signal of its own for it, so the
    // edits are compared with the record to notice a cut. noteCut keeps one note, so with several
    // cut fields the last in this list is named. The ports are checked separately below.
    const std::pair<QLineEdit *, const QString *> loaded[] = {
        {edtPOPServer, &pop.MailServer},     {edtPopAccount, &pop.UserName},
        {edtPopPassword, &pop.Password},     {edtPopEmail, &pop.eMailAddress},
        {edtSMTPServer, &smtp.MailServer},   {edtSMTPAccount, &smtp.UserName},
        {edtSMTPPassword, &smtp.Password}};
    for (const auto &[edit, value] : loaded) {
        if (edit->text() != *value)
            noteCut(edit);
    }
    // Needed even though the port edits are connected to it: setText emits nothing when the text
    // stays the same, and clearing m_cutNote does not refresh the label.
    checkPorts();
    // Each edit shows the beginning of its text, as a long one would otherwise show its end.
    for (QLineEdit *edit : findChildren<QLineEdit *>())
        edit->home(false);
    // The filling above has offered Save; nothing has been changed yet.
    cmdSave->hide();
}

// Save stays offered once something has changed, even if the old text is typed back. FormShow
// hides it again.
void TfrmOptions::ControlChange()
{
    cmdSave->show();
}

void TfrmOptions::noteCut(const QLineEdit *edit)
{
    // Replaces the note of an earlier cut. It remains, also after further typing, until the next
    // FormShow clears it.
    m_cutNote = QStringLiteral("%1 takes at most %2 characters; the text was cut.")
                    .arg(captionOf(edit))
                    .arg(edit->property("longest").toInt());
    showNotes();
}

void TfrmOptions::checkPorts()
{
    // Rebuilt for both ports on each call, so a corrected port loses its note while the other
    // keeps its own.
    m_portNotes.clear();
    const std::pair<QLineEdit *, int> ports[] = {{edtPOPPort, DefaultPop3Port}, {edtSMTPPort, DefaultSmtpPort}};
    for (const auto &[edit, fallback] : ports) {
        // An empty text or "abc" gives no number, and the note names the default that Save will
        // store. 70000 is a number outside the range and gets the second note. 110 gets none. The
        // notes only inform; Save remains possible.
        const std::optional<int> number = portNumber(edit->text());
        QString note;
        if (!number)
            note = QStringLiteral("%1 \u201C%2\u201D is no number: Save stores %3.").arg(captionOf(edit), edit->text()).arg(fallback);
        else if (*number < LowestPort || *number > HighestPort)
            note = QStringLiteral("%1 %2 lies outside %3\u2013%4: Save stores it as it stands.")
                       .arg(captionOf(edit))
                       .arg(*number)
                       .arg(LowestPort)
                       .arg(HighestPort);
        // An empty style sheet and tooltip remove the mark of an earlier check.
        edit->setStyleSheet(note.isEmpty() ? QString() : QString::fromLatin1(MarkedPortStyle));
        edit->setToolTip(note);
        if (!note.isEmpty())
            m_portNotes << note;
    }
    showNotes();
}

void TfrmOptions::showNotes()
{
    // The port notes come first and the cut note last. With neither, the joined text is empty and
    // clears the label.
    QStringList notes = m_portNotes;
    if (!m_cutNote.isEmpty())
        notes << m_cutNote;
    lblNote->setText(notes.join(u' '));
}

QString TfrmOptions::note() const
{
    return lblNote->text();
}

// Closes without saving. The options record is untouched, so the next showing brings back its
// values in place of the typed ones.
void TfrmOptions::cmdCloseClick()
{
    close();
}

void TfrmOptions::cmdSaveClick()
{
    // The record is filled by position: server, port, user name, password, e-mail address.
    const MailAccount_Record pop{Text::trimmed(edtPOPServer->text()), portFromText(edtPOPPort->text(), DefaultPop3Port),
                                 Text::trimmed(edtPopAccount->text()), Text::trimmed(edtPopPassword->text()),
                                 Text::trimmed(edtPopEmail->text())};
    // The dialog has no e-mail field for SMTP: the address loaded from the row is kept.
    const MailAccount_Record smtp{Text::trimmed(edtSMTPServer->text()), portFromText(edtSMTPPort->text(), DefaultSmtpPort),
                                  Text::trimmed(edtSMTPAccount->text()), Text::trimmed(edtSMTPPassword->text()),
                                  m_options.SmtpEmail};
    try {
        // Both rows or neither: a failure must not leave one account saved behind an error box.
        m_accounts.save(pop, smtp);
    } catch (const std::exception &failure) {
        // The text holds no password; it is shown, not logged.
        qCWarning(lcApp) << "account settings not saved";
        // After the message box the dialog stays open with the typed values and Save still
        // visible, so the user can correct them and try again.
        m_notifier.showMessageBox(MessageBoxKind::Error, m_failureCaption, Text::asSentence(QString::fromUtf8(failure.what())));
        return;
    }
    // Reached only when the store took both accounts, so the record in memory does not run ahead
    // of the stored rows.
    setAccount(m_options, Protocols::Pop3, pop);
    setAccount(m_options, Protocols::Smtp, smtp);
    accept();
}
