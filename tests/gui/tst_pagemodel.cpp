// Arranging pages: rotate, delete, move, interleave, reverse and their undo
// while new pages keep arriving; the strip's keyboard moves and drops; and
// turning a page's pixels for what is saved.

#include <QMimeData>
#include <QScrollBar>
#include <QUndoStack>
#include <QtTest>

#include "guitesthelpers.h"
#include "pagemodel.h"
#include "pagerotate.h"
#include "pagestrip.h"

namespace {

// "1F 1B 2F" for the pages in order; a turned page as "1F@1".
QString order(const PageModel& m)
{
    QStringList parts;
    for (const PageModel::Page& p : m.pages())
        parts << QStringLiteral("%1%2%3")
                     .arg(p.sheet)
                     .arg(p.back ? "B" : "F")
                     .arg(p.turns ? QStringLiteral("@%1").arg(p.turns) : QString());
    return parts.join(' ');
}

void addSheets(PageModel& m, int first, int last)
{
    for (int s = first; s <= last; ++s) {
        m.addPage(s, false, false);
        m.addPage(s, true, false);
    }
}

// The strip with its drop handler in reach: a synthetic drop event sent
// through the application never reaches a view outside a real drag.
struct DropStrip : PageStrip {
    using PageStrip::PageStrip;
    using PageStrip::dropEvent;
};

} // namespace

class PageModelTest : public QObject
{
    Q_OBJECT

private slots:
    void stepsAndTheirUndo_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("after");
        QTest::newRow("rotate right") << "rotate 1 1 3" << "1F 1B@1 2F 2B@1";
        QTest::newRow("rotate left wraps") << "rotate -1 0" << "1F@3 1B 2F 2B";
        QTest::newRow("backs 180") << "backs" << "1F 1B@2 2F 2B@2";
        QTest::newRow("delete") << "delete 1 2" << "1F 2B";
        QTest::newRow("move to front") << "move 3 0" << "2B 1F 1B 2F";
        QTest::newRow("move to end") << "move 0 4" << "1B 2F 2B 1F";
        QTest::newRow("interleave all") << "interleave" << "1F 2F 1B 2B";
        QTest::newRow("reverse all") << "reverse" << "2B 2F 1B 1F";
    }

    // Each step does what it says, undo brings back the order before it,
    // redo the order after it.
    void stepsAndTheirUndo()
    {
        QFETCH(QString, step);
        QFETCH(QString, after);
        PageModel m;
        addSheets(m, 1, 2);
        const QString before = order(m);
        const QStringList w = step.split(' ');
        QList<int> rows;
        for (int i = 1; i < w.size(); ++i)
            rows << w[i].toInt();
        if (w[0] == "rotate")
            m.rotate(rows.mid(1), rows[0]);
        else if (w[0] == "backs")
            m.rotateBackSides180();
        else if (w[0] == "delete")
            m.remove(rows);
        else if (w[0] == "move")
            m.move({rows[0]}, rows[1]);
        else if (w[0] == "interleave")
            m.interleave({});
        else if (w[0] == "reverse")
            m.reverse({});
        QCOMPARE(order(m), after);
        while (m.undoStack()->canUndo())
            m.undoStack()->undo();
        QCOMPARE(order(m), before);
        while (m.undoStack()->canRedo())
            m.undoStack()->redo();
        QCOMPARE(order(m), after);
    }

    // A stack of three sheets scanned fronts first: pages 1..3 are the
    // fronts, 4..6 the backs (here sheets 1..6 stand for the six sides).
    void interleaveOfASelectionLeavesTheRestInPlace()
    {
        PageModel m;
        for (int s = 1; s <= 7; ++s)
            m.addPage(s, false, false);
        m.interleave({1, 2, 3, 4, 5, 6});
        QCOMPARE(order(m), QString("1F 2F 5F 3F 6F 4F 7F"));
        m.reverse({4, 5, 6});
        QCOMPARE(order(m), QString("1F 2F 5F 3F 7F 4F 6F"));
    }

    // Pages delivered after a step stay at the end when it is undone and
    // redone, and a deleted page does not come back with them.
    void pagesArrivingMeanwhileStayWhenUndone()
    {
        PageModel m;
        addSheets(m, 1, 2);
        m.remove({0});
        m.move({2}, 0); // 2B to the front
        addSheets(m, 3, 3);
        QCOMPARE(order(m), QString("2B 1B 2F 3F 3B"));
        m.undoStack()->undo();
        QCOMPARE(order(m), QString("1B 2F 2B 3F 3B"));
        m.undoStack()->undo();
        QCOMPARE(order(m), QString("1F 1B 2F 2B 3F 3B"));
        m.undoStack()->redo();
        m.undoStack()->redo();
        QCOMPARE(order(m), QString("2B 1B 2F 3F 3B"));
    }

    void leftOutBlankPagesAndTheirRestore()
    {
        PageModel m;
        m.addPage(1, false, false);
        m.addPage(1, true, true);
        m.addPage(2, false, true);
        QCOMPARE(m.pagesToSave({}).size(), 3);
        m.setLeaveOutBlank(true);
        QVERIFY(m.index(1).data(PageModel::LeftOutRole).toBool());
        QCOMPARE(m.pagesToSave({}).size(), 1);
        m.setKeep({2}, true);
        QCOMPARE(m.pagesToSave({}).size(), 2);
        QCOMPARE(m.pagesToSave({1, 2}).size(), 1); // of the two chosen, the blank back is still left out
        m.undoStack()->undo();
        QCOMPARE(m.pagesToSave({}).size(), 1);
    }

    void stripMovesByKeyboardAndDrop()
    {
        PageModel m;
        addSheets(m, 1, 2);
        DropStrip strip(&m);
        strip.resize(200, 600);
        strip.show();
        QVERIFY(waitExposed(&strip));
        strip.setCurrentIndex(m.index(0));
        QTest::keyClick(&strip, Qt::Key_Down, Qt::ControlModifier);
        QTest::keyClick(&strip, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(order(m), QString("1B 2F 1F 2B"));
        QCOMPARE(strip.selectedRows(), QList<int>{2}); // the page stays chosen where it went
        QTest::keyClick(&strip, Qt::Key_Down, Qt::ControlModifier);
        QTest::keyClick(&strip, Qt::Key_Down, Qt::ControlModifier); // at the end: nothing
        QCOMPARE(order(m), QString("1B 2F 2B 1F"));

        // Rows 2 and 3 dropped on the upper half of the first page go first.
        QMimeData mime;
        mime.setData(PageStrip::kMimeType, "2,3");
        const QPoint onFirst = strip.visualRect(m.index(0)).center() - QPoint(0, 10);
        QDropEvent drop(onFirst, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        strip.dropEvent(&drop);
        QCOMPARE(order(m), QString("2B 1F 1B 2F"));
        QCOMPARE(strip.selectedRows(), (QList<int>{0, 1}));
    }

    // The strip keeps the operator's selection and place when a page is
    // added, unless it follows the newest.
    void stripKeepsItsPlace()
    {
        PageModel m;
        addSheets(m, 1, 20);
        PageStrip strip(&m);
        strip.resize(200, 400);
        strip.show();
        QVERIFY(waitExposed(&strip));
        strip.setCurrentIndex(m.index(1));
        const int scroll = strip.verticalScrollBar()->value();
        addSheets(m, 21, 21);
        QCoreApplication::processEvents();
        QCOMPARE(strip.currentIndex().row(), 1);
        QCOMPARE(strip.selectedRows(), QList<int>{1});
        QCOMPARE(strip.verticalScrollBar()->value(), scroll);
        strip.setFollowNewest(true);
        addSheets(m, 22, 22);
        QCoreApplication::processEvents();
        QCOMPARE(strip.currentIndex().row(), 1);
        QVERIFY(strip.verticalScrollBar()->value() > scroll);
        QVERIFY(strip.viewport()->rect().intersects(strip.visualRect(m.index(m.rowCount() - 1))));
    }

    // A 3 x 2 page with distinct pixels, turned each way.
    void turnedPagePixels_data()
    {
        QTest::addColumn<int>("turns");
        QTest::addColumn<int>("width");
        QTest::addColumn<QByteArray>("pixels");
        QTest::newRow("0") << 0 << 3 << QByteArray("\x01\x02\x03\x04\x05\x06", 6);
        QTest::newRow("90") << 1 << 2 << QByteArray("\x04\x01\x05\x02\x06\x03", 6);
        QTest::newRow("180") << 2 << 3 << QByteArray("\x06\x05\x04\x03\x02\x01", 6);
        QTest::newRow("270") << 3 << 2 << QByteArray("\x03\x06\x02\x05\x01\x04", 6);
        QTest::newRow("-90") << -1 << 2 << QByteArray("\x03\x06\x02\x05\x01\x04", 6);
    }

    void turnedPagePixels()
    {
        QFETCH(int, turns);
        QFETCH(int, width);
        QFETCH(QByteArray, pixels);
        savrin::DocumentPage page;
        QVERIFY(savrin::DocumentPage::fromPixels({1, 2, 3, 4, 5, 6}, 3, 2, 300, savrin::PageKind::Grey, page));
        const savrin::DocumentPage turned = turnedPage(page, turns);
        QCOMPARE(turned.width(), width);
        QCOMPARE(turned.height(), 6 / width);
        QCOMPARE(turned.dpi(), 300);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(turned.pixels().data()), 6), pixels);
    }

    void turnedColourPageKeepsItsChannelsTogether()
    {
        savrin::DocumentPage page;
        QVERIFY(savrin::DocumentPage::fromPixels({10, 11, 12, 20, 21, 22}, 2, 1, 200, savrin::PageKind::Colour, page));
        const savrin::DocumentPage turned = turnedPage(page, 1);
        QCOMPARE(turned.width(), 1);
        QCOMPARE(turned.height(), 2);
        QCOMPARE(turned.kind(), savrin::PageKind::Colour);
        QCOMPARE(std::vector<uint8_t>(turned.pixels()), (std::vector<uint8_t>{10, 11, 12, 20, 21, 22}));
    }
};

QTEST_MAIN(PageModelTest)
#include "tst_pagemodel.moc"
