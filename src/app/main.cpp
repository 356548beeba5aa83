// Starts the Brindlow window.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Brindlow"));
    QApplication::setApplicationName(QStringLiteral("Brindlow"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Brindlow"));
    window.setMinimumSize(1000, 660);
    window.resize(1400, 880);
    window.show();
    return app.exec(); // the application quits when its last window closes
}
