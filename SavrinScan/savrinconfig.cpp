#include "savrinconfig.h"

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "deviceconfig.h"
#include "loghelper.h"

namespace savrin {

namespace {
// The settings file: 10 bytes, big-endian, no header.
const int kFileLen = 10;
const int kDefaultDPI = 200;
const int kDefaultScanSide = 0;
const int kDefaultImageType = 1;
const int kDefaultThreshold = 128;
const int kDefaultLightColor = 7;
const bool kDefaultDoubleCheck = true;

// Reads at most kFileLen bytes of the settings file. It is opened without
// blocking and read only when it is a regular file: a pipe or a device under
// its name would hang the start or feed it endless bytes.
bool readSettingsBytes(const QString& filePath, QByteArray& bytes, QString& why)
{
    const int fd = ::open(QFile::encodeName(filePath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = QStringLiteral("not a regular file");
        ::close(fd);
        return false;
    }
    bytes.resize(kFileLen);
    int got = 0;
    while (got < kFileLen) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(kFileLen - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += int(n);
    }
    bytes.resize(got);
    ::close(fd);
    return true;
}
} // namespace

SavrinConfig::SavrinConfig(DeviceConfig* devCfg)
    : _devCfg(devCfg)
    , Dev_DPI(kDefaultDPI)
    , Img_ScanSide(kDefaultScanSide)
    , Dev_ImageType(kDefaultImageType)
    , Img_WhiteBlackThreshold(kDefaultThreshold)
    , Dev_LightColor(kDefaultLightColor)
    , Dev_DoublePaperCheck(kDefaultDoubleCheck)
{
}

SavrinConfig::~SavrinConfig() {}

void SavrinConfig::setDPI(ushort dpi)
{
    if (setResolutionCommand(*_devCfg, dpi))
        Dev_DPI = dpi;
}

void SavrinConfig::setImageType(uchar type)
{
    if (setImageTypeCommand(*_devCfg, type))
        Dev_ImageType = type;
}

void SavrinConfig::setWhiteBlackThreshold(int threshold)
{
    Img_WhiteBlackThreshold = (threshold >= 1 && threshold <= 254) ? threshold : -1;
}

void SavrinConfig::setLightColor(uchar color)
{
    if (setLightCommand(*_devCfg, color))
        Dev_LightColor = color;
}

void SavrinConfig::setDoublePaperCheck(bool check)
{
    setDoubleCheckCommand(*_devCfg, check);
    Dev_DoublePaperCheck = check;
}

bool SavrinConfig::SaveToFile(const QString& filePath)
{
    // Written beside the target and renamed into place: a crash or a full
    // disk never leaves a short file, and the old file stays until the new
    // one is complete.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        LogHelper::WriteLog(QString("settings file cannot be written: %1").arg(file.errorString()));
        return false;
    }
    QDataStream out(&file);
    out << quint16(Dev_DPI.load()) << quint8(Img_ScanSide.load()) << quint8(Dev_ImageType.load())
        << qint32(Img_WhiteBlackThreshold.load()) << quint8(Dev_LightColor.load())
        << quint8(Dev_DoublePaperCheck.load() ? 1 : 0);
    if (out.status() != QDataStream::Ok || !file.commit()) {
        LogHelper::WriteLog(QString("settings file cannot be written: %1").arg(file.errorString()));
        return false;
    }
    return true;
}

bool SavrinConfig::ReadFromFile(const QString& filePath)
{
    if (!QFile::exists(filePath))
        return false;
    QByteArray bytes;
    QString why;
    if (!readSettingsBytes(filePath, bytes, why))
        LogHelper::WriteLog(QString("settings file cannot be read: %1").arg(why));
    QDataStream in(bytes);
    bool allGood = true;
    // A field the file does not hold, or holds with an illegal value, takes
    // its default; one log line names it.
    auto take = [&](auto& value, auto fallback, const char* name, auto legal) {
        in >> value;
        const bool present = in.status() == QDataStream::Ok;
        if (present && legal(value))
            return;
        LogHelper::WriteLog(QString("settings file: %1 %2, default %3 used")
                                .arg(name, present ? QString("illegal (%1)").arg(qint64(value)) : QString("missing"))
                                .arg(qint64(fallback)));
        value = fallback;
        allGood = false;
    };
    quint16 dpi = 0;
    quint8 side = 0, type = 0, light = 0, doubleCheck = 0;
    qint32 threshold = 0;
    take(dpi, quint16(kDefaultDPI), "resolution", [](quint16 v) { return v == 200 || v == 300 || v == 600; });
    take(side, quint8(kDefaultScanSide), "scan side", [](quint8 v) { return v <= 2; });
    take(type, quint8(kDefaultImageType), "image type", [](quint8 v) { return v <= 2; });
    take(threshold, qint32(kDefaultThreshold), "threshold", [](qint32 v) { return v == -1 || (v >= 1 && v <= 254); });
    take(light, quint8(kDefaultLightColor), "light colour", [](quint8 v) { return v == 1 || v == 2 || v == 4 || v == 7; });
    take(doubleCheck, quint8(kDefaultDoubleCheck ? 1 : 0), "double-feed check", [](quint8 v) { return v <= 1; });

    // Every value is legal now: the setters store it and patch the templates.
    setDPI(dpi);
    setScanSide(side);
    setImageType(type);
    setWhiteBlackThreshold(threshold);
    setLightColor(light);
    setDoublePaperCheck(doubleCheck == 1);
    return allGood;
}

} // namespace savrin
