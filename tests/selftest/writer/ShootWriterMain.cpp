// Writes the demonstration shoot into the folder given as the one argument, from a process that
// has a QCoreApplication and nothing more (no QGuiApplication, no display); prints the number of
// files it could not write and exits 0 only when there were none.
#include "selftest/Shoot.h"

#include <QCoreApplication>
#include <QUrl>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) return 2;
    const int failed = SelfTest::buildShoot(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    std::printf("%d\n", failed);
    return failed == 0 ? 0 : 1;
}
