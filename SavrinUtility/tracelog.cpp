#include "tracelog.h"

#include <QFile>
#include <QString>
#include <QTextStream>

void customMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    Q_UNUSED(context);
    QString line;
    switch (type) {
    case QtDebugMsg:
        line = QString("Debug:%1").arg(msg);
        break;
    case QtWarningMsg:
        line = QString("Warning:%1").arg(msg);
        break;
    case QtCriticalMsg:
        line = QString("Critical:%1").arg(msg);
        break;
    case QtFatalMsg:
        line = QString("Fatal:%1").arg(msg);
        break;
    default:
        break;
    }

    // Opened and closed for every message: any thread may log, and no lock
    // is shared between them.
    QFile file("trace.txt");
    file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Append);
    QTextStream stream(&file);
    stream << line << Qt::endl;
    file.close();
}
