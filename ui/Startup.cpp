#include "ui/Startup.h"

#include "ui/SPIEEProm.h"
#include "ui/WindowFrontEnd.h"
#include "ui/displayd.h"

#include <QApplication>

void CreateForms()
{
    InstallWindowFrontEnd();
    MainForm = new TMainForm;
    DisplayWFM = new TDisplayWFM;
}

int RunStartup(int argc, char** argv)
{
    QApplication application(argc, argv);
    CreateForms();
    MainForm->show();
    const int result = application.exec();
    delete DisplayWFM;
    DisplayWFM = nullptr;
    delete MainForm;
    MainForm = nullptr;
    return result;
}
