#pragma once

#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/banner.h"
#include "settings/proxy_settings.h"

class QCloseEvent;
class QEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QResizeEvent;
class QShowEvent;
class QStatusBar;

namespace kestrova {

class LogSink;

// The application-wide event hook, installed on the application object: every event of
// the program passes the handler first, which may eat it. Without a handler all pass.
class ApplicationEvents : public QObject {
    Q_OBJECT

  public:
    // Returns true to eat `event` before `target` sees it.
    using MessageHandler = std::function<bool(QObject* target, QEvent* event)>;

    explicit ApplicationEvents(QObject* parent);

    void SetOnMessage(MessageHandler handler);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    MessageHandler on_message_;
};

// The main window: a browser banner on top, the save folder and the forms address below it,
// then the progress log.
//
// The banner's browser is made only once the window has been drawn, by a module loaded then
// (BannerModulePath()): loading the browser engine and starting Chromium take longer than
// everything else the window does, so the strip waits empty in its place until then. Without
// the module the strip stays empty.
//
// The window is small and its parts never change, so the fields have fixed pixel places: a
// 399 x 273 client area, the fields positioned absolutely inside the top panel, the log taking
// what is left. The frame is not meant to be dragged (no size grip, the initial size is the
// minimum), but maximising stays possible, so the fields follow the window's width.
class Tfrmmain : public QWidget {
    Q_OBJECT

  public:
    // Shows the maker's credit; the default runs MakeCreditBox modally.
    using CreditPresenter = std::function<void(const QString&)>;

    // `banner_module` is the module that makes the banner's browser (see banner.h).
    explicit Tfrmmain(QWidget* parent = nullptr, QString banner_module = BannerModulePath());
    ~Tfrmmain() override;
    Tfrmmain(const Tfrmmain&) = delete;
    Tfrmmain& operator=(const Tfrmmain&) = delete;

    // Adds one line after whatever the log holds, as its new last line. UI thread only.
    void AppendMessage(const QString& line);

    // From here on, the jobs' lines are dropped and no job waits for the window any more.
    void CloseLog();

    // Shared with every job started from this window.
    [[nodiscard]] const std::shared_ptr<LogSink>& log_sink() const { return sink_; }

    // Tests replace the modal box with something that records the text.
    void SetCreditPresenter(CreditPresenter presenter);

    // The banner's browser; null until the window has first been drawn, and for good when
    // the banner module is missing or failed.
    [[nodiscard]] QWidget* WebBrowser1() const { return browser_; }
    // Whether the window has tried to make the banner's browser, made or not.
    [[nodiscard]] bool BannerSettled() const { return banner_settled_; }

    // Children are owned by their Qt parents; these pointers only name them.
    QPlainTextEdit* const Memo1;   // the progress log, cleared at each press of Button1
    QWidget* const Panel1;         // holds the fields, between the banner and the log
    QLabel* const Label1;          // eddir's caption
    QLineEdit* const eddir;        // the save folder
    QLineEdit* const edurl;        // the forms page's address
    QLabel* const Label2;          // edurl's caption
    QPushButton* const Button1;    // starts a job with the fields as they are
    QStatusBar* const StatusBar1;  // the maker's credit and where the proxy is set
    QWidget* const BannerStrip;    // the banner's place: the browser fills it once made
    QFrame* const Bevel1;          // the line along Panel1's top edge
    // Sees every event of the program first: a right press on the banner shows the credit.
    ApplicationEvents* const ApplicationEvents1;

    // The proxy in use, read anew from setproxy.ini at each press of the button and handed to
    // the job as read.
    ProxySettings proxy;

  signals:
    // The banner's browser exists and is about to load the home page.
    void BrowserCreated(QWidget* browser);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // The constructor's steps, in the order it takes them.
    void NameControls();
    void LayOut();
    void SetUpFields();
    void SetUpStatusBar();
    void DescribeControls();
    void Connect();

    void FormShow();
    void FormResize();
    void Button1Click();
    void CreateBrowser();
    void LoadBanner();
    void WebBrowser1DownloadComplete();
    bool ApplicationEvents1Message(QObject* target, QEvent* event);

    QWidget* browser_ = nullptr;       // owned by BannerStrip once made
    BannerBrowser* banner_ = nullptr;  // the loaded module's, kept for the process
    std::shared_ptr<LogSink> sink_;
    CreditPresenter present_credit_;
    QString banner_module_;
    bool shown_once_ = false;
    bool banner_settled_ = false;
};

}  // namespace kestrova
