// The sheet store's back-pressure on the library's worker: a sheet waits
// while the sheets before it are still on their way to the disk, goes on as
// soon as they are written, and never waits for good.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <thread>

#include "guitesthelpers.h"
#include "sheetstore.h"

namespace {

// A sheet's buffer of `len` bytes of one value, as the library hands it over.
uchar* sheetBuffer(int len, uchar value)
{
    uchar* buf = new uchar[size_t(len)];
    std::memset(buf, value, size_t(len));
    return buf;
}

// Joins on every way out of a test, a failed check included.
struct Joined {
    std::thread thread;
    ~Joined()
    {
        if (thread.joinable())
            thread.join();
    }
};

} // namespace

class SheetStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void laterSheetWaitsUntilEarlierIsWritten()
    {
        QTemporaryDir dir;
        // Room for the first sheet of 600 bytes but not for a second one of
        // 400 as well; the wait would last far longer than the test.
        SheetStore store(nullptr, 900, 60000);
        uchar* front = sheetBuffer(400, 1);
        uchar* back = sheetBuffer(200, 2);
        store.admit(front, 400, back, 200);
        QCOMPARE(store.bytesInFlight(), qint64(600));

        std::atomic<bool> started{false};
        std::atomic<bool> admitted{false};
        uchar* front2 = sheetBuffer(400, 3);
        Joined worker{std::thread([&] {
            started = true;
            store.admit(front2, 400, nullptr, 0);
            admitted = true;
        })};
        // Still waiting: the first sheet is not written yet. (Nothing marks
        // the worker as held, so it is given a while to get through wrongly.)
        WAIT_VERIFY(started, 10000);
        QTest::qWait(200);
        QVERIFY(!admitted);

        store.store(1, 300, dir.filePath("a_F.bmp"), front, 400, dir.filePath("a_B.bmp"), back, 200, 1);
        WAIT_VERIFY(admitted, 10000);
        worker.thread.join();
        QCOMPARE(QFile(dir.filePath("a_F.bmp")).size(), qint64(400));
        QCOMPARE(QFile(dir.filePath("a_B.bmp")).size(), qint64(200));
        QCOMPARE(store.bytesInFlight(), qint64(400));

        store.store(2, 300, dir.filePath("b_F.bmp"), front2, 400, QString(), nullptr, 0, 2);
        store.waitIdle();
        QCOMPARE(store.bytesInFlight(), qint64(0));
    }

    void sheetLargerThanTheBoundPassesAlone()
    {
        SheetStore store(nullptr, 1000, 60000);
        std::atomic<bool> admitted{false};
        uchar* front = sheetBuffer(5000, 1);
        Joined worker{std::thread([&] {
            store.admit(front, 5000, nullptr, 0);
            admitted = true;
        })};
        WAIT_VERIFY(admitted, 10000);
        worker.thread.join();
        QCOMPARE(store.bytesInFlight(), qint64(5000));
        delete[] front;
    }

    void waitEndsAtItsLimit()
    {
        // A window that never writes (busy closing the device) holds the
        // worker for the wait's limit only; the sheet then counts as well.
        SheetStore store(nullptr, 1000, 100);
        uchar* first = sheetBuffer(800, 1);
        uchar* second = sheetBuffer(800, 2);
        store.admit(first, 800, nullptr, 0);
        std::atomic<bool> admitted{false};
        Joined worker{std::thread([&] {
            store.admit(second, 800, nullptr, 0);
            admitted = true;
        })};
        WAIT_VERIFY(admitted, 10000);
        worker.thread.join();
        QCOMPARE(store.bytesInFlight(), qint64(1600));
        delete[] first;
        delete[] second;
    }
};

QTEST_MAIN(SheetStoreTest)
#include "tst_sheetstore.moc"
