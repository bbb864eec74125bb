#pragma once

#include <QApplication>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>

class QMessageBox;

namespace kestrova {

// The message as the error box shows it: a full stop is added unless the text is empty or
// already ends in a character at or below '.' (such as '.', '!', ',', a space).
[[nodiscard]] QString WithFullStop(const QString& text);

// The box for an error that escaped an event handler: caption "Kestrova", error icon, OK.
[[nodiscard]] std::unique_ptr<QMessageBox> MakeErrorBox(const QString& text);

// Qt WebEngine's notes on how it started the banner's browser: the graphics set-up and the
// switches it gave Chromium (category "qt.webenginecontext"), and the line saying that the
// sandbox is off. Information only; anything at warning level or above is never one.
[[nodiscard]] bool IsBrowserStartupNote(QtMsgType type, const char* category, const QString& text);

// From here on, Qt's messages go where they went before, less the browser's start-up notes.
// Once, first thing in main, before any other thread exists.
void DropBrowserStartupNotes();

// Chromium will not start as root with its sandbox on: it ends the whole process, and the
// banner's browser would take the window down with it. As root, the browser starts without
// its sandbox, as Chromium-based programs run as root do; as anybody else it keeps it. Once,
// first thing in main, before any other thread exists: Qt WebEngine reads the setting when
// the banner's module starts the browser.
void TurnOffBrowserSandboxForRoot();

// The application object. An exception thrown out of an event handler or slot ends up here
// instead of ending the program: the user sees an error box and carries on.
class KestrovaApplication : public QApplication {
    Q_OBJECT

  public:
    // Shows the final text of an error; the default runs MakeErrorBox modally.
    using ErrorPresenter = std::function<void(const QString&)>;

    KestrovaApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Tests replace the modal box with something that records the text.
    void SetErrorPresenter(ErrorPresenter presenter);

    void ShowException(const QString& message);

  private:
    ErrorPresenter present_error_;
};

}  // namespace kestrova
