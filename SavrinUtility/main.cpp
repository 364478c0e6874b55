#include <QMessageBox>

#include "savrinutility.h"
#include "singleapp.h"
#include "tracelog.h"

int main(int argc, char** argv)
{
    // First of all, so that messages raised while the application object is
    // built already reach the trace log (and a failed start standard error).
    qInstallMessageHandler(customMessageHandler);

    SingleApp app(argc, argv);
    if (app.isRunning()) {
        QMessageBox::warning(nullptr, QStringLiteral("提示"), QStringLiteral("程序已启动！"), QMessageBox::Ok);
        return 0;
    }

    SavrinUtility window(&app, nullptr);
    app.MainWindow = &window;
    window.show();
    return app.exec();
}
