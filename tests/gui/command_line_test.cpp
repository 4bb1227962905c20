// The program takes no command-line options, and Qt must not act on its own
// ones either: the built program is run with options that Qt would obey.
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

TEST(CommandLine, QtOptionsHaveNoEffect)
{
    // Were the arguments handed to Qt, "-platform" would name a platform that
    // does not exist and the program would end at once with an error, and
    // "-style" would be complained of. Given only the program's name, Qt takes
    // its platform from QT_QPA_PLATFORM and the window keeps running.
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
#if defined(Q_OS_WIN)
    // The Windows program carries the windows platform only (a static Qt),
    // so it runs on that one; wine gives it a window system even without a
    // display.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
#else
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
#endif
    program.setProcessEnvironment(environment);
    program.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(QUENDRIX_TEST_PROGRAM)),
                  {QStringLiteral("-platform"), QStringLiteral("no-such-platform"), QStringLiteral("-reverse"),
                   QStringLiteral("-style"), QStringLiteral("no-such-style"), QStringLiteral("-stylesheet"),
                   QStringLiteral("no-such-file.qss")});
    ASSERT_TRUE(program.waitForStarted(10000)) << program.errorString().toStdString();

    const bool ended = program.waitForFinished(3000);
    if (!ended) {
        program.kill();
        program.waitForFinished(10000);
    }
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_FALSE(ended) << "ended with status " << program.exitCode() << ": " << errors.toStdString();
    EXPECT_FALSE(errors.contains(QLatin1String("no-such"))) << errors.toStdString();
}

} // namespace
