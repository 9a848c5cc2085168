// The floor of the start-up benchmark (startup_bench.cpp): a bare Qt Widgets program that shows a
// window of the main window's size (479 x 401) with a label, a line edit and a button, in Chinese
// as the tool's own window is, and nothing else.

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("视频地址解析"));
    window.setFixedSize(479, 401);
    auto* column = new QVBoxLayout(&window);
    column->addWidget(new QLabel(QStringLiteral("视频地址：")));
    column->addWidget(new QLineEdit);
    column->addWidget(new QPushButton(QStringLiteral("立即解析")));
    window.show();
    return QApplication::exec();
}
