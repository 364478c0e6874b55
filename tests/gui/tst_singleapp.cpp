// The application object's helpers, in-process: the folder of the
// single-instance socket, and the framework's own texts in Chinese.

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "singleapp.h"

namespace {
// The folder expected when XDG_RUNTIME_DIR is refused: "runtime-" plus the name of the effective
// user, inside the temporary folder. A user without a passwd entry gives an empty name.
QString ownFallback()
{
    const struct passwd* pw = getpwuid(geteuid());
    return QDir::tempPath() + "/runtime-" + QString::fromLocal8Bit(pw ? pw->pw_name : "");
}
} // namespace

// The folder test changes XDG_RUNTIME_DIR for the whole process, so the original is saved once and
// put back after each test and row.
class SingleAppTest : public QObject
{
    Q_OBJECT

private:
    QByteArray _savedRuntime;
    // Needed beside the saved value because qgetenv() returns an empty array both for an unset and
    // for an empty variable.
    bool _hadRuntime = false;

private slots:
    void initTestCase()
    {
        _hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        _savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    }

    // Runs after failed checks and early returns too, so the tests need no clean-up of their own.
    void cleanup()
    {
        if (_hadRuntime)
            qputenv("XDG_RUNTIME_DIR", _savedRuntime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }

    void socketFolderIsTheUsersAlone_data()
    {
        QTest::addColumn<QString>("runtime"); // how XDG_RUNTIME_DIR is set
        QTest::addColumn<bool>("used");       // whether it is the socket's folder
        QTest::newRow("private runtime folder") << "private" << true;
        QTest::newRow("unset") << "unset" << false;
        QTest::newRow("others may write it") << "open" << false;
        QTest::newRow("group may write it") << "group" << false;
        QTest::newRow("a link to a private folder") << "link" << false;
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("a file") << "file" << false;
    }

    // Sets up one state of the runtime folder and asks for the socket's folder. Only a real
    // directory that nobody else can write may be used.
    void socketFolderIsTheUsersAlone()
    {
        QFETCH(QString, runtime);
        QFETCH(bool, used);
        QTemporaryDir root;
        QString dir = root.filePath("run");
        QDir().mkpath(dir);
        if (runtime == "private") {
            QVERIFY(chmod(QFile::encodeName(dir).constData(), 0700) == 0);
        } else if (runtime == "open") {
            // chmod sets the exact bits, whereas a mode given at creation would be reduced by the
            // umask.
            QVERIFY(chmod(QFile::encodeName(dir).constData(), 0777) == 0);
        } else if (runtime == "group") {
            QVERIFY(chmod(QFile::encodeName(dir).constData(), 0770) == 0);
        } else if (runtime == "link") {
            QVERIFY(chmod(QFile::encodeName(dir).constData(), 0700) == 0);
            // The target is itself private, so the link is the only reason for refusal.
            QVERIFY(QFile::link(dir, root.filePath("link")));
            dir = root.filePath("link");
        } else if (runtime == "missing") {
            dir = root.filePath("nowhere");
        } else if (runtime == "file") {
            dir = root.filePath("plain");
            QFile f(dir);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        if (runtime == "unset")
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir));

        const QString folder = SingleApp::socketFolder();
        if (used) {
            QCOMPARE(folder, dir);
            return;
        }
        // Otherwise the user's own folder in the temporary folder, which
        // only the user can write.
        QCOMPARE(folder, ownFallback());
        struct stat st;
        // lstat does not follow links, so a link in place of the fallback folder fails the
        // directory check below.
        QCOMPARE(lstat(QFile::encodeName(folder).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_uid, geteuid());
        // 022 covers the write bits of group and others: 0700 and 0755 pass, while 0770 leaves 020
        // and fails.
        QCOMPARE(int(st.st_mode & 0777) & 022, 0);
    }

    void standardTextsAreChinese()
    {
        // Must come before the widgets are created, because they look up their standard texts when
        // they are built.
        QVERIFY(SingleApp::installQtTranslations());
        QMessageBox box(QMessageBox::Warning, "提示", "程序已启动！", QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QString("确定"));
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), QString("取消"));
        QDialogButtonBox buttons(QDialogButtonBox::Yes | QDialogButtonBox::No);
        // Only the start is compared, since the text may go on with a keyboard shortcut.
        QVERIFY(buttons.button(QDialogButtonBox::Yes)->text().startsWith(QString("是")));
        // The folder dialog of the save step (the framework's own widget).
        QFileDialog dialog(nullptr);
        // A native dialog would have no QLabel children to inspect.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        QStringList labels;
        for (QLabel* l : dialog.findChildren<QLabel*>())
            labels << l->text();
        // The joined labels double as the failure message, showing which texts were found.
        QVERIFY2(labels.join('|').contains("查找范围"), qPrintable(labels.join('|')));
    }
};

// Supplies a plain QApplication, so the helpers are tested as static functions without a SingleApp
// object.
QTEST_MAIN(SingleAppTest)
#include "tst_singleapp.moc"
