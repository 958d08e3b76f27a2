// SPDX-License-Identifier: GPL-3.0-or-later
// File > Open and File > Save As through the real file dialogs.
#include "tests/image/ImageTestSupport.h"

#include "commands/WordImage.h"
#include "sim/VirtualFt245.h"
#include "tests/support/TestHelpers.h"
#include "ui/SPIEEProm.h"
#include "ui/Startup.h"
#include "ui/displayd.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>
#include <ostream>

#include <memory>

namespace {

struct DialogSeen {
    bool shown = false;
    QString nameAtShowing;
    QString dialog;  // its object name
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
};

// Answers the next modal file dialog once it is up: types `name` into its
// file name field and accepts, or cancels when `name` is empty. A dialog that
// stays up after that is cancelled, so no test waits for ever.
void AnswerNextFileDialog(const QString& name, DialogSeen* seen = nullptr)
{
    auto* timer = new QTimer(QCoreApplication::instance());
    auto answered = std::make_shared<QFileDialog*>(nullptr);
    QObject::connect(timer, &QTimer::timeout, [=] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (*answered != nullptr) {
            timer->stop();
            timer->deleteLater();
            if (dialog == *answered) {
                ADD_FAILURE() << "the dialog did not take " << name.toStdString();
                dialog->reject();
            }
            return;
        }
        if (dialog == nullptr)
            return;
        *answered = dialog;
        auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (seen != nullptr) {
            seen->shown = true;
            seen->nameAtShowing = field != nullptr ? field->text() : QStringLiteral("<no name field>");
            seen->dialog = dialog->objectName();
            seen->mode = dialog->acceptMode();
        }
        if (name.isEmpty()) {
            dialog->reject();
            return;
        }
        // As the user types it: the whole path into the name field.
        if (field != nullptr)
            field->setText(name);
        else
            dialog->selectFile(name);
        static_cast<QDialog*>(dialog)->accept();
    });
    timer->start(10);
}

// Answers the next modal file dialog as a user who types the name slowly:
// the rest of the name goes into the name field key by key until its
// completion list shows, and Enter is pressed while it does. Enter reaches
// the dialog through its window, as a key press does, so the list sees it.
void TypeIntoNextFileDialog(const QString& folder, const QString& fileName, bool* completionShown)
{
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [=] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        // Stopped before any typing: the key delays and the wait below run the event loop, and a
        // further tick would start typing into the same field again.
        timer->stop();
        timer->deleteLater();
        auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (field == nullptr) {
            ADD_FAILURE() << "no name field";
            dialog->reject();
            return;
        }
        // The folder is set in one go, since setting text does not count as editing; the
        // completion list reacts to the key presses that follow.
        field->setText(folder + '/');
        QTest::keyClicks(field, fileName, Qt::NoModifier, 20);
        *completionShown = QTest::qWaitFor(
            [field] { return field->completer() != nullptr && field->completer()->popup()->isVisible(); });
        QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
        // Still visible means Enter closed only the completion list. Rejecting the dialog lets the
        // blocked menu action return.
        if (dialog->isVisible()) {
            ADD_FAILURE() << "Enter did not accept " << fileName.toStdString();
            dialog->reject();
        }
    });
    timer->start(10);
}

// Builds the real forms on top of a virtual programmer for each test. The forms are created after
// the reset and destroyed before the next one, and the programmer is in place only between SetUp
// and TearDown.
class FileMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetProgramState();
        CreateForms();
        previous_ = SetFtBackend(&programmer);
        MainForm->show();
    }
    void TearDown() override
    {
        // The earlier backend goes back first, because `programmer` is a member and is destroyed
        // with the fixture; the global must not go on pointing at it.
        SetFtBackend(previous_);
        delete DisplayWFM;
        // The form pointers are global, so they are cleared after the delete and nothing later can
        // follow them to a destroyed form.
        DisplayWFM = nullptr;
        delete MainForm;
        MainForm = nullptr;
        ResetProgramState();
    }
    void Open(const std::string& path, DialogSeen* seen = nullptr)
    {
        // The answer is arranged first, since trigger() returns only when the dialog has ended.
        // After Open or SaveAs the result can thus be checked at once.
        AnswerNextFileDialog(QString::fromStdString(path), seen);
        MainForm->Open1->trigger();
    }
    void SaveAs(const std::string& path, DialogSeen* seen = nullptr)
    {
        AnswerNextFileDialog(QString::fromStdString(path), seen);
        MainForm->SaveAs1->trigger();
    }
    QString LogText() const { return MainForm->Memo1->toPlainText(); }

    ScratchFolder folder;
    DialogRecorder dialogs;
    VirtualFt245 programmer;

private:
    FtBackend* previous_ = nullptr;
};

TEST_F(FileMenu, SaveAsRightAfterStartWrites128ZeroBytesAndLeavesTheLog)
{
    const std::string path = folder.Path("start.bin");
    SaveAs(path);
    EXPECT_EQ(ReadBytes(path), Bytes(ImageFileSize, 0));
    EXPECT_EQ(ImageFileName, path);
    // "Memo1" is the text the log holds from the start, so finding it means nothing was written
    // there.
    EXPECT_EQ(LogText(), "Memo1");
    EXPECT_TRUE(dialogs.texts.empty());
}

TEST_F(FileMenu, ReadEESaveAsOpenCompareGivesOnlyDone)
{
    // Gives 64 different words, from 0x4130 at address 0 to 0xC0E9 at address 63, without
    // overflowing 16 bits, so a word at the wrong address would show.
    for (int a = 0; a < 64; ++a)
        programmer.Chip().SetWord(a, static_cast<std::uint16_t>(0x4130 + a * 0x0207));
    QTest::mouseClick(MainForm->Button1, Qt::LeftButton);
    const QString readLog = LogText();
    ASSERT_TRUE(readLog.startsWith("4130 A0\n"));

    const std::string path = folder.Path("chip.bin");
    SaveAs(path);
    const Bytes bytes = ReadBytes(path);
    ASSERT_EQ(bytes.size(), ImageFileSize);
    // The word line shows 4130 high byte first; the file holds it low byte first.
    EXPECT_EQ(bytes[0], 0x30);
    EXPECT_EQ(bytes[1], 0x41);
    EXPECT_EQ(LogText(), readLog) << "Save As does not touch the log";

    // Clears the image, so the compare below can match the chip only if Open really brought the
    // words back.
    std::fill(std::begin(WordImage), std::end(WordImage), 0);
    Open(path);
    EXPECT_EQ(LogText(), readLog) << "Open does not touch the log";
    QTest::mouseClick(MainForm->Button2, Qt::LeftButton);
    // A log of "Done" alone means the compare reported no differing word.
    EXPECT_EQ(LogText(), "Done");
    EXPECT_TRUE(dialogs.texts.empty());
}

struct FailingCase {
    const char* name;
    bool save;
    const char* path;  // inside the scratch folder
    const char* text;
};

void PrintTo(const FailingCase& c, std::ostream* os) { *os << c.name; }

class FailingFile : public FileMenu, public ::testing::WithParamInterface<FailingCase> {};

TEST_P(FailingFile, IsReportedInAMessageBoxAndTheNameIsKept)
{
    FillImage(0x1357);
    const auto image = ImageWords();
    const std::string path = folder.Path(GetParam().path);
    if (GetParam().save)
        SaveAs(path);
    else
        Open(path);
    // The message box shows the error text with a full stop added, and it appears exactly once.
    EXPECT_EQ(dialogs.texts, std::vector<std::string>{GetParam().text});
    EXPECT_EQ(ImageWords(), image);
    // The chosen name is stored even though the operation failed, unlike after a cancelled dialog.
    EXPECT_EQ(ImageFileName, path);
    EXPECT_EQ(LogText(), "Memo1");
    EXPECT_TRUE(folder.Names().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, FailingFile,
    ::testing::Values(FailingCase{"OpenMissingFile", false, "typed.bin", "File not found."},
                      FailingCase{"OpenMissingFolder", false, "nofolder/image.bin", "Invalid filename."},
                      FailingCase{"SaveIntoMissingFolder", true, "nofolder/image.bin", "Invalid filename."}),
    [](const auto& info) { return std::string(info.param.name); });

class Cancelled : public FileMenu, public ::testing::WithParamInterface<bool> {};

TEST_P(Cancelled, ChangesNothing)
{
    WriteBytes(folder.Path("existing.bin"), CountingBytes(128));
    FillImage(0x2468);
    const auto image = ImageWords();
    // A name no dialog here could produce, so any write to ImageFileName on cancel would be seen.
    ImageFileName = "/earlier/name.bin";
    DialogSeen seen;
    if (GetParam())
        SaveAs("", &seen);
    else
        Open("", &seen);
    // Without this the test would pass if no dialog had opened at all.
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(ImageWords(), image);
    EXPECT_EQ(ImageFileName, "/earlier/name.bin");
    EXPECT_EQ(LogText(), "Memo1");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"existing.bin"});
    EXPECT_EQ(ReadBytes(folder.Path("existing.bin")), CountingBytes(128));
    EXPECT_TRUE(dialogs.texts.empty());
}

INSTANTIATE_TEST_SUITE_P(OpenAndSaveAs, Cancelled, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "SaveAs" : "Open"); });

// Each showing is the design's dialog of its kind, made again after each
// use, and starts with an empty name: the last name is not proposed.
TEST_F(FileMenu, EachShowingIsItsKindOfDialogAndStartsWithAnEmptyFileName)
{
    const std::string first = folder.Path("first.bin");
    const struct {
        bool save;
        std::string path;  // empty: cancelled
        const char* dialog;
        QFileDialog::AcceptMode mode;
    } showings[] = {
        {true, first, "SaveDialog1", QFileDialog::AcceptSave},
        {true, folder.Path("second.bin"), "SaveDialog1", QFileDialog::AcceptSave},
        {false, first, "OpenDialog1", QFileDialog::AcceptOpen},
        {false, "", "OpenDialog1", QFileDialog::AcceptOpen},
    };
    int showing = 0;
    for (const auto& row : showings) {
        SCOPED_TRACE(showing++);
        DialogSeen seen;
        if (row.save)
            SaveAs(row.path, &seen);
        else
            Open(row.path, &seen);
        ASSERT_TRUE(seen.shown);
        EXPECT_EQ(seen.dialog, row.dialog);
        EXPECT_EQ(seen.mode, row.mode);
        EXPECT_EQ(seen.nameAtShowing, "");
    }
    EXPECT_EQ(ImageFileName, first);
}

TEST_F(FileMenu, SaveAsOverALongerFileLeavesExactly128Bytes)
{
    const std::string path = folder.Path("long.bin");
    WriteBytes(path, CountingBytes(200));
    Open(path);
    // The file begins 01 02, so word 0 is 0x0201.
    EXPECT_EQ(WordImage[0], 0x0201);
    SaveAs(path);
    // Only the first 128 of the 200 bytes went into the image, so saving it over the same file
    // cuts off the tail and keeps the start.
    EXPECT_EQ(ReadBytes(path), CountingBytes(128));
    EXPECT_TRUE(dialogs.texts.empty());
}

class CompletionShown : public FileMenu, public ::testing::WithParamInterface<bool> {};

// The completion list of a dialog that has ended must not stay over the
// main window and take the next click for itself.
TEST_P(CompletionShown, TheNextClickOnReadEERunsReadEE)
{
    const bool save = GetParam();
    QApplication::setActiveWindow(MainForm);
    ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm));
    // Two names starting with "ch" give the completion list something to offer while "chip.bin" is
    // typed. chip.bin is also the file that is then opened or overwritten.
    WriteBytes(folder.Path("chip.bin"), CountingBytes(128, 0x21));
    WriteBytes(folder.Path("chap.bin"), CountingBytes(128));
    FillImage(0x5A5A);
    bool completionShown = false;
    TypeIntoNextFileDialog(QString::fromStdString(folder.path()), QStringLiteral("chip.bin"),
                           &completionShown);
    (save ? MainForm->SaveAs1 : MainForm->Open1)->trigger();
    ASSERT_TRUE(completionShown);
    if (save) {
        // The file began with 0x21, so 0x5A shows that the save went through; when opening, 21 22
        // becomes the word 0x2221 in place of the fill.
        EXPECT_EQ(ReadBytes(folder.Path("chip.bin"))[0], 0x5A);
    } else {
        EXPECT_EQ(WordImage[0], 0x2221);
    }

    // A click as the window system delivers it, so an open popup would get it first.
    const QPoint readEE = MainForm->Button1->mapTo(MainForm, MainForm->Button1->rect().center());
    // Sent to the window, not to the button as in the other tests: a click sent straight to the
    // button would reach it even with a popup open.
    QTest::mouseClick(MainForm->windowHandle(), Qt::LeftButton, {}, readEE);
    EXPECT_EQ(programmer.Calls(VirtualFt245::Call::OpenEx), 1u) << "the click ran Read EE";
    // 64 lines, one for each word, with 63 line breaks between them and none after the last.
    EXPECT_EQ(LogText().count('\n'), 63);
    EXPECT_TRUE(dialogs.texts.empty());
}

INSTANTIATE_TEST_SUITE_P(OpenAndSaveAs, CompletionShown, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "SaveAs" : "Open"); });

}  // namespace
