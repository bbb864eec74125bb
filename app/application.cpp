#include "app/application.h"

#include <QMessageBox>
#include <exception>
#include <utility>

namespace kestrova {

QString WithFullStop(const QString& text) {
    if (text.isEmpty() || text.back().unicode() <= u'.') return text;
    return text + u'.';
}

std::unique_ptr<QMessageBox> MakeErrorBox(const QString& text) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, QStringLiteral("Kestrova"),
                                             text, QMessageBox::Ok);
    // An error text can carry outside input (a page's bytes, a file name): never markup.
    box->setTextFormat(Qt::PlainText);
    return box;
}

namespace {

// The banner's browser wants contexts shared before the application object exists.
int& BeforeApplication(int& argc) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return argc;
}

}  // namespace

KestrovaApplication::KestrovaApplication(int& argc, char** argv)
    : QApplication(BeforeApplication(argc), argv),
      present_error_([](const QString& text) { MakeErrorBox(text)->exec(); }) {}

bool KestrovaApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowException(QString::fromUtf8(error.what()));
    } catch (...) {
        ShowException(QStringLiteral("Unknown error"));
    }
    return false;
}

void KestrovaApplication::SetErrorPresenter(ErrorPresenter presenter) {
    present_error_ = std::move(presenter);
}

void KestrovaApplication::ShowException(const QString& message) {
    present_error_(WithFullStop(message));
}

}  // namespace kestrova
