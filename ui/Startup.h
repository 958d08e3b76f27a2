// Start-up shared by both programs; they differ only in the driver backend
// that main installs first.
#pragma once

// With a QApplication made: creates MainForm, then the hidden DisplayWFM.
// Shows nothing and opens no device.
void CreateForms();

// Makes the application, creates the windows, shows the main window and runs
// the message loop until the main window is closed. Returns the exit code.
int RunStartup(int argc, char** argv);
