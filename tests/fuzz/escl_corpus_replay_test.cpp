// Replays every kept request fuzz input through the same entry code as the
// fuzz target; a broken promise aborts.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "escl_fuzz_entry.h"

TEST(EsclFuzzCorpus, EveryInputRunsCleanly)
{
    const QDir dir(ESCL_FUZZ_CORPUS_DIR);
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty()) << "no inputs in " << ESCL_FUZZ_CORPUS_DIR;
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        esclfuzz::runInput(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    }
}
