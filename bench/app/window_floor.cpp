// The floor for the time to a visible window (window-start-bench.sh): a plain Qt Widgets
// window of the program's size and title, with the window face, that links nothing of
// Kestrova and no Qt WebEngine.
#include <QApplication>
#include <QPalette>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Kestrova"));
    window.setBackgroundRole(QPalette::Window);
    window.setAutoFillBackground(true);
    window.resize(399, 273);
    window.show();
    return QApplication::exec();
}
