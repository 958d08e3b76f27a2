// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/SPIEEProm.h"

#include "commands/ChipCommands.h"
#include "commands/WordImage.h"
#include "platform/toolkit/Dialogs.h"
#include "ui/Log.h"
#include "ui/Placement.h"
#include "ui/displayd.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>

TMainForm* MainForm = nullptr;

namespace {

// One command at a time: a click that the message pump inside a command
// delivers to another command button or to the File menu is dropped, and a
// close asked for meanwhile is carried out when the command has ended.
bool CommandRunning = false;
bool ClosePending = false;

// Keys get what clicks get while a command runs. Its button is disabled
// meanwhile, so the focus has moved on to the next control, and a key press
// that the pump delivers would reach that one: Space on "Program" twice
// would open the viewer. The windows' key presses, shortcuts included, are
// dropped until the command ends; its error dialogs keep their keys.
class KeysDropped : public QObject {
public:
    KeysDropped() { QCoreApplication::instance()->installEventFilter(this); }
    ~KeysDropped() override { QCoreApplication::instance()->removeEventFilter(this); }
    KeysDropped(const KeysDropped&) = delete;
    KeysDropped& operator=(const KeysDropped&) = delete;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
            break;
        default:
            return false;
        }
        const auto* widget = qobject_cast<QWidget*>(receiver);
        if (widget == nullptr)
            return false;
        const QWidget* window = widget->window();
        if (window != MainForm && window != DisplayWFM)
            return false;
        event->accept();
        return true;
    }
};

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, int left, int top,
                        const char* tip)
{
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, top, 75, 25);
    button->setToolTip(QString::fromLatin1(tip));
    // Enter presses the focused button, as Space does; Qt buttons outside
    // dialogs ignore Enter unless told.
    button->setAutoDefault(true);
    return button;
}

QFileDialog* MakeFileDialog(QWidget* parent, const QString& name, QFileDialog::AcceptMode mode)
{
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(name);
    dialog->setAcceptMode(mode);
    // Any name is accepted, existing or not; the handler reports what follows.
    dialog->setFileMode(QFileDialog::AnyFile);
    // Replacing an existing file is not asked about.
    dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    return dialog;
}

}  // namespace

QFont LayoutFont()
{
    QFont font;
    // MS Sans Serif is a Windows bitmap font; the sans faces with its metrics
    // come next, then whatever sans face the system has.
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    // 8 point at 96 pixels per inch: 11 pixels, kept in pixels so the text
    // fits the fixed layout at any logical resolution.
    font.setPixelSize(11);
    return font;
}

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("SPI 93C46 EEProm Programmer Using FT245BM chip"));

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("MainFormClient"));
    setCentralWidget(client);

    // Created in tab order: Read EE, the log, Compare, Erase, Program, Show
    // Data, Prog To Addr ("Show Data" comes before the button above it).
    Button1 = MakeButton(client, "Button1", "Read EE", 424, 24,
                         "Reads the 64 words of the chip into the image and lists them");
    Memo1 = new QPlainTextEdit(client);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setAccessibleName(QStringLiteral("Log"));
    Memo1->setAccessibleDescription(QStringLiteral("What the last chip command found, a line for each word"));
    Memo1->verticalScrollBar()->setAccessibleName(QStringLiteral("Log scroll bar"));
    Memo1->setGeometry(8, 32, 401, 313);
    Memo1->setPlainText(QStringLiteral("Memo1"));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setTabChangesFocus(true);
    Button2 = MakeButton(client, "Button2", "Compare", 424, 56,
                         "Reads the chip and lists each address whose word differs from the image; "
                         "changes nothing");
    Button3 = MakeButton(client, "Button3", "Erase", 424, 104,
                         "Erases the whole chip: overwrites every word with FFFF");
    Button4 = MakeButton(client, "Button4", "Program", 424, 136,
                         "Overwrites the whole chip with the image and checks each word");
    Button5 = MakeButton(client, "Button5", "Show Data", 424, 216,
                         "Shows the pins sampled during the last read or write; leaves the chip alone");

    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    // The bar belongs to the window's fixed layout, not to a desktop-wide menu.
    MainMenu1->setNativeMenuBar(false);
    File1 = MainMenu1->addMenu(QStringLiteral("&File"));
    File1->setObjectName(QStringLiteral("File1"));
    Open1 = File1->addAction(QStringLiteral("&Open"));
    Open1->setObjectName(QStringLiteral("Open1"));
    SaveAs1 = File1->addAction(QStringLiteral("&Save As"));
    SaveAs1->setObjectName(QStringLiteral("SaveAs1"));

    OpenDialog1 = MakeFileDialog(this, QStringLiteral("OpenDialog1"), QFileDialog::AcceptOpen);
    SaveDialog1 = MakeFileDialog(this, QStringLiteral("SaveDialog1"), QFileDialog::AcceptSave);

    Button6 = MakeButton(client, "Button6", "Prog To Addr", 424, 168,
                         "Overwrites the whole chip with each word's own address (0000 to 003F) "
                         "and checks each word");

    setTabOrder(Button1, Memo1);
    setTabOrder(Memo1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, Button4);
    setTabOrder(Button4, Button5);
    setTabOrder(Button5, Button6);

    connect(Button1, &QPushButton::clicked, this, &TMainForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TMainForm::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TMainForm::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TMainForm::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TMainForm::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &TMainForm::Button6Click);
    connect(Open1, &QAction::triggered, this, &TMainForm::Open1Click);
    connect(SaveAs1, &QAction::triggered, this, &TMainForm::SaveAs1Click);

    HoldEveryControl(client);
    PlaceWindow(this, 268, 173, 526, 409);
    // The first control in tab order has the focus when the window first
    // becomes active, so Space or Enter runs Read EE right after start.
    Button1->setFocus();
}

void TMainForm::RunCommand(QPushButton* button, void (*command)())
{
    if (CommandRunning)
        return;
    CommandRunning = true;
    // Disabling the focused button hands the focus to the next control in
    // the tab chain; it goes back where it was, so a second Space or Enter
    // runs this command again and never the next one.
    QPointer<QWidget> focus = focusWidget();
    button->setEnabled(false);
    {
        const KeysDropped keys;
        command();
    }
    button->setEnabled(true);
    if (focus != nullptr && focus->isEnabled())
        focus->setFocus(Qt::OtherFocusReason);
    CommandRunning = false;
    if (ClosePending) {
        ClosePending = false;
        MainForm->close();
    }
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    if (CommandRunning) {
        ClosePending = true;
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void TMainForm::Button1Click() { RunCommand(MainForm->Button1, ReadChip); }
void TMainForm::Button2Click() { RunCommand(MainForm->Button2, CompareChip); }
void TMainForm::Button3Click() { RunCommand(MainForm->Button3, EraseChip); }
void TMainForm::Button4Click() { RunCommand(MainForm->Button4, ProgramFromImage); }
void TMainForm::Button6Click() { RunCommand(MainForm->Button6, ProgramAddressPattern); }

void TMainForm::Button5Click()
{
    // Shows a hidden viewer; a visible one is neither raised nor restored.
    DisplayWFM->setVisible(true);
    DisplayWFM->ResetView();
    DisplayWFM->PaintBox1->repaint();
}

std::string TMainForm::AskFileName(QFileDialog*& dialog)
{
    const int result = dialog->exec();
    const QStringList files = dialog->selectedFiles();
    // A dialog kept after its use keeps its popups: the name field's
    // completion list would stay over the main window and take the next
    // click. A fresh dialog with the same settings replaces it, which also
    // makes each showing start with an empty name (Qt's selectFile ignores
    // an empty one, and a native dialog would keep the last).
    const QString name = dialog->objectName();
    const QFileDialog::AcceptMode mode = dialog->acceptMode();
    delete dialog;
    dialog = MakeFileDialog(MainForm, name, mode);
    if (result != QDialog::Accepted || files.isEmpty())
        return {};
    // The name as the file system spells it.
    return QFile::encodeName(files.first()).toStdString();
}

void TMainForm::Open1Click()
{
    if (CommandRunning)
        return;
    // File errors end the handler here and reach the user as a message box.
    try {
        const std::string name = AskFileName(MainForm->OpenDialog1);
        if (name.empty())
            return;
        ImageFileName = name;
        LoadImageFile(ImageFileName);
    } catch (const ImageFileError& error) {
        ShowErrorDialog(std::string(error.what()) + ".");
    }
}

void TMainForm::SaveAs1Click()
{
    if (CommandRunning)
        return;
    try {
        const std::string name = AskFileName(MainForm->SaveDialog1);
        if (name.empty())
            return;
        ImageFileName = name;
        SaveImageFile(ImageFileName);
    } catch (const ImageFileError& error) {
        ShowErrorDialog(std::string(error.what()) + ".");
    }
}

void ClearLog() { MainForm->Memo1->clear(); }

void AppendLogLine(const std::string& line)
{
    // Nothing is painted while a command runs, so the view need not follow
    // each line as it comes; it ends on the last line all the same.
    QWidget* view = MainForm->Memo1->viewport();
    const bool updates = view->updatesEnabled();
    view->setUpdatesEnabled(false);
    MainForm->Memo1->appendPlainText(QString::fromStdString(line));
    view->setUpdatesEnabled(updates);
}
