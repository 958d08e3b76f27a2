// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: five chip command buttons, "Show Data", the log and the
// File menu that loads and saves the word image.
#pragma once

#include <QMainWindow>

#include <string>

class QAction;
class QCloseEvent;
class QFileDialog;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;

class TMainForm : public QMainWindow {
    Q_OBJECT

public:
    explicit TMainForm(QWidget* parent = nullptr);

    QPushButton* Button1;   // "Read EE"
    QPlainTextEdit* Memo1;  // the log
    QPushButton* Button2;   // "Compare"
    QPushButton* Button3;   // "Erase"
    QPushButton* Button4;   // "Program"
    QPushButton* Button5;   // "Show Data"
    QMenuBar* MainMenu1;
    QMenu* File1;
    QAction* Open1;
    QAction* SaveAs1;
    QFileDialog* OpenDialog1;
    QFileDialog* SaveDialog1;
    QPushButton* Button6;  // "Prog To Addr"

public slots:
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void SaveAs1Click();
    void Open1Click();
    void Button6Click();

protected:
    // A close asked for while a command runs waits for the command's end.
    void closeEvent(QCloseEvent* event) override;

private:
    void RunCommand(QPushButton* button, void (*command)());
    // Runs the dialog, then replaces it by a fresh one with the same
    // settings, so nothing of this showing lasts into the next; returns the
    // chosen name, or "" when the user cancelled.
    static std::string AskFileName(QFileDialog*& dialog);
};

extern TMainForm* MainForm;

// The layout's font, "MS Sans Serif" 8 point, or the closest one installed:
// the application's font.
QFont LayoutFont();
