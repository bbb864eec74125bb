/*
 * Prepares process-wide state for the embedded browser and gives escaped exceptions a last stop.
 * The start-up functions change the message handler and the environment, so they affect the whole
 * process. Later, notify wraps event delivery: a caught exception goes through ShowException,
 * which punctuates its text and hands it to the replaceable presenter.
 */
#include "app/application.h"

#include <QMessageBox>
#include <exception>
#include <string_view>
#include <utility>

#include "app/platform.h"

namespace kestrova {

QString WithFullStop(const QString& text) {
    // The test compares code units: "Disk full" ends in 'l' (0x6C), above '.' (0x2E), and gains a
    // stop, while "50%" ends in 0x25 and stays as it is.
    if (text.isEmpty() || text.back().unicode() <= u'.') return text;
    return text + u'.';
}

bool IsBrowserStartupNote(QtMsgType type, const char* category, const QString& text) {
    if (type != QtInfoMsg || category == nullptr) return false;
    const std::string_view from(category);
    return from == "qt.webenginecontext" ||
           (from == "default" && text == u"Sandboxing disabled by user.");
}

namespace {

// Qt keeps one message handler for the whole process, a plain function: the one it replaced
// is kept here, set once before any thread could log.
QtMessageHandler& PreviousMessageHandler() {
    static QtMessageHandler previous = nullptr;
    return previous;
}

void ForwardAllButBrowserStartupNotes(QtMsgType type, const QMessageLogContext& context,
                                      const QString& text) {
    if (IsBrowserStartupNote(type, context.category, text)) return;
    if (const QtMessageHandler previous = PreviousMessageHandler()) previous(type, context, text);
}

}  // namespace

void DropBrowserStartupNotes() {
    // qInstallMessageHandler returns the handler it replaces, so a second install would store this
    // filter as its own predecessor and forwarding would recurse without end.
    if (PreviousMessageHandler() != nullptr) return;
    PreviousMessageHandler() = qInstallMessageHandler(&ForwardAllButBrowserStartupNotes);
}

void TurnOffBrowserSandboxForRoot() {
    constexpr const char* kSetting = "QTWEBENGINE_DISABLE_SANDBOX";
    // A value already in the environment stands, even an empty one.
    if (IsRunAsRoot() && !qEnvironmentVariableIsSet(kSetting)) {
        qputenv(kSetting, "1");
    }
}

std::unique_ptr<QMessageBox> MakeErrorBox(const QString& text) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, QStringLiteral("Kestrova"),
                                             text, QMessageBox::Ok);
    // An error text can carry outside input (a page's bytes, a file name): never markup.
    box->setTextFormat(Qt::PlainText);
    return box;
}

KestrovaApplication::KestrovaApplication(int& argc, char** argv)
    : QApplication(argc, argv),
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
    // Must not be empty: ShowException calls it unchecked and outside notify's try block, so the
    // resulting std::bad_function_call would not be caught there.
    present_error_ = std::move(presenter);
}

void KestrovaApplication::ShowException(const QString& message) {
    present_error_(WithFullStop(message));
}

}  // namespace kestrova
