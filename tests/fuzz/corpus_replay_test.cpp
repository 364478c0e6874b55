// Replays every kept fuzz input (crashes once found, and the seeds) through
// the same entry code as the fuzz target; a broken promise traps.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "image_fuzz_entry.h"

TEST(ImageFuzzCorpus, EveryInputRunsCleanly)
{
    const QDir dir(FUZZ_CORPUS_DIR);
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty()) << "no inputs in " << FUZZ_CORPUS_DIR;
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        imagefuzz::runInput(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    }
}
