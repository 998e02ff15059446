/*
 * Turns the login item on and off against a real autostart folder below a temporary
 * XDG_CONFIG_HOME and compares the desktop entry on disk with what LoginItem reports and builds.
 * initTestCase() has to redirect the variable before the other tests run. They share that one
 * folder, so the tests that write there end by removing the entry. The full-disk test points the
 * variable at a small filesystem of its own and puts it back afterwards.
 */
#include "Core/LoginItem.h"
#include "Runtime/Error.h"
#include "SmallDisk.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

class LoginItemTest : public QObject
{
    Q_OBJECT
private:
    // A member rather than a local, because the environment variable names this folder for as long
    // as the tests run.
    TestSupport::Folder m_config;

private Q_SLOTS:
    void initTestCase()
    {
        // Never touch the autostart folder of whoever runs the tests.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
        // Qt Test runs no further test when initTestCase() fails, so a path outside the temporary
        // folder stops everything before an entry is written.
        QVERIFY(LoginItem::entryPath().startsWith(m_config.path()));
    }

    void theEntryAppearsAndDisappears()
    {
        QCOMPARE(LoginItem::status(), LoginItem::Status::NotRegistered);
        LoginItem::set(true);
        // Turning it on twice must neither fail nor change the outcome.
        LoginItem::set(true);
        QCOMPARE(LoginItem::entryPath(), m_config.file(QStringLiteral("autostart/app.kelvory.Kelvory.desktop")));
        QCOMPARE(LoginItem::status(), LoginItem::Status::Enabled);
        const QByteArray entry = TestSupport::readFile(LoginItem::entryPath());
        QCOMPARE(entry, LoginItem::desktopEntry(QCoreApplication::applicationFilePath()));
        QVERIFY(entry.startsWith("[Desktop Entry]\nType=Application\nName=Kelvory\n"));

        LoginItem::set(false);
        QVERIFY(!QFile::exists(LoginItem::entryPath()));
        QCOMPARE(LoginItem::status(), LoginItem::Status::NotRegistered);
        LoginItem::set(false); // nothing to remove is fine
    }

    void anEntryTurnedOffIsNotRegistered_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("plain") << QByteArray("[Desktop Entry]\nExec=kelvory\n") << true;
        QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nExec=kelvory\nHidden=true\n") << false;
        QTest::newRow("GNOME off") << QByteArray("[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n") << false;
        QTest::newRow("other group") << QByteArray("[Desktop Entry]\nExec=k\n[Desktop Action x]\nHidden=true\n") << true;
    }
    void anEntryTurnedOffIsNotRegistered()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, enabled);
        m_config.write(QStringLiteral("autostart/app.kelvory.Kelvory.desktop"), entry);
        // Compared as a plain yes or no, so a row that expects false accepts whatever status other
        // than Enabled is reported.
        QCOMPARE(LoginItem::status() == LoginItem::Status::Enabled, enabled);
        // Clears the entry for the next row and for the tests after this one.
        LoginItem::set(false);
    }

    // Turning the entry on when the disk is full fails and leaves the entry that was there whole.
    void aFullDiskKeepsTheOldEntry()
    {
        const SmallDisk disk;
        if (!disk.isMounted())
            QSKIP("mounting a small filesystem needs the superuser");
        const QByteArray config = qgetenv("XDG_CONFIG_HOME");
        // Also runs when a check fails and returns early. Being declared after the disk, it
        // restores the variable before the disk is unmounted.
        const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", config); });
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(disk.path()));
        const QByteArray old("[Desktop Entry]\nType=Application\nName=Kelvory\nExec=/opt/old/kelvory\n");
        const QString entry = LoginItem::entryPath();
        QVERIFY(entry.startsWith(disk.path()));
        QVERIFY(QDir().mkpath(disk.path() + QStringLiteral("/autostart")));
        {
            // The inner block closes the file, and so flushes the old entry, before fill() takes
            // the space that is left.
            QFile file(entry);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(old);
        }

        disk.fill();
        QVERIFY_THROWS_EXCEPTION(Error, LoginItem::set(true));
        QCOMPARE(TestSupport::readFile(entry), old);
        // The filler lies outside autostart and hidden files are counted, so exactly one file
        // means that the failed attempt left no partial file beside the entry.
        QCOMPARE(QDir(disk.path() + QStringLiteral("/autostart")).entryList(QDir::Files | QDir::Hidden).size(), 1);

        disk.release();
        // With room again, the same call replaces the old entry without its being removed first.
        LoginItem::set(true);
        QCOMPARE(TestSupport::readFile(entry), LoginItem::desktopEntry(QCoreApplication::applicationFilePath()));
    }

    void theExecutableIsQuoted_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QByteArray>("exec");
        QTest::newRow("plain") << "/usr/bin/kelvory" << QByteArray("Exec=/usr/bin/kelvory\n");
        QTest::newRow("space") << "/opt/My Apps/kelvory" << QByteArray("Exec=\"/opt/My Apps/kelvory\"\n");
        // Two layers of escaping add up. Inside the quotes $ and " each get a backslash, and the
        // desktop file's string rules then double it, so $ ends as two backslashes and $.
        QTest::newRow("dollar and quote") << "/opt/$x\"y/k" << QByteArray("Exec=\"/opt/\\\\$x\\\\\"y/k\"\n");
        // A single % would begin a field code such as %f, so it is doubled; it does not call for
        // quotes.
        QTest::newRow("percent") << "/opt/100%/k" << QByteArray("Exec=/opt/100%%/k\n");
        // One backslash becomes two by quoting and four by the string rules.
        QTest::newRow("backslash") << "/opt/a\\b" << QByteArray("Exec=\"/opt/a\\\\\\\\b\"\n");
    }
    void theExecutableIsQuoted()
    {
        QFETCH(QString, executable);
        QFETCH(QByteArray, exec);
        // Each expected text ends in a line break, so a longer Exec line does not pass. On failure
        // the whole entry is printed.
        QVERIFY2(LoginItem::desktopEntry(executable).contains(exec), LoginItem::desktopEntry(executable).constData());
    }
};

QTEST_GUILESS_MAIN(LoginItemTest)
#include "tst_loginitem.moc"
