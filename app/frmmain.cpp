#include "app/frmmain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <string>
#include <utility>

#include "app/banner.h"
#include "app/banner_browser.h"
#include "app/build_config.h"
#include "app/default_folder.h"
#include "app/log_sink.h"
#include "job/getdoc.h"
#include "settings/platform.h"
#include "text/gbk.h"

namespace kestrova {
namespace {

constexpr int kClientWidth = 399;
constexpr int kClientHeight = 273;
constexpr int kBrowserHeight = 25;
constexpr int kPanelHeight = 64;
constexpr int kStatusBarHeight = 19;
// Jobs can send thousands of lines a second; the log is repainted at most this often.
constexpr int kLogRepaintMs = 20;

// The fields grow with the window; these are their distances from its outer right edge.
constexpr int kFieldWidthMargin = 130;
constexpr int kButtonLeftMargin = 60;

// An 8-point face with Chinese glyphs; Qt's default face when it is not installed.
QFont UiFont() {
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), font.family()});
    font.setPointSize(8);
    return font;
}

QString WelcomeText() {
    return QStringLiteral(
               "本软件用于从SIPO网站批量下载专利申请表格到本地。\n"
               "有问题或者建议请加QQ群：") +
           QString::fromUtf8(build::kSupportGroup);
}

QString FormsAddress() {
    return QStringLiteral("http://") + QString::fromUtf8(build::kFormsHost) +
           QStringLiteral("/sipo2008/bgxz/");
}

// What screen readers call a part, and what they say it is for: the fields by their
// captions, in the window's language. One value, so that the two cannot change places.
struct AccessibleText {
    QString name;
    QString description;
};

void Describe(QWidget* control, const AccessibleText& text) {
    control->setAccessibleName(text.name);
    control->setAccessibleDescription(text.description);
}

// A status bar panel whose accessible name is its text.
QLabel* StatusPanel(const QString& object_name, const AccessibleText& text, QWidget* parent) {
    auto* panel = new QLabel(text.name, parent);
    panel->setObjectName(object_name);
    Describe(panel, text);
    return panel;
}

const AccessibleText& BannerText() {
    static const AccessibleText text{
        .name = QStringLiteral("横幅"),
        .description = QStringLiteral("制作者的网页横幅；右键点击显示制作者信息")};
    return text;
}

// Keeps the banner out of the Tab chain (it can still be clicked into): Qt makes the widget
// that draws the page, anew for each site, and gives it StrongFocus.
class ClickFocusForChildren : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ChildPolished) {
            if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) {
                child->setFocusPolicy(Qt::ClickFocus);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

ApplicationEvents::ApplicationEvents(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("ApplicationEvents1"));
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

void ApplicationEvents::SetOnMessage(MessageHandler handler) { on_message_ = std::move(handler); }

bool ApplicationEvents::eventFilter(QObject* watched, QEvent* event) {
    if (on_message_ && on_message_(watched, event)) return true;
    return QObject::eventFilter(watched, event);
}

Tfrmmain::Tfrmmain(QWidget* parent, QString banner_module)
    : QWidget(parent),
      Memo1(new QPlainTextEdit(this)),
      Panel1(new QWidget(this)),
      Label1(new QLabel(QStringLiteral("保存目录"), Panel1)),
      eddir(new QLineEdit(Panel1)),
      edurl(new QLineEdit(Panel1)),
      Label2(new QLabel(QStringLiteral("表格网址"), Panel1)),
      Button1(new QPushButton(QStringLiteral("开始"), Panel1)),
      StatusBar1(new QStatusBar(this)),
      BannerStrip(new QWidget(this)),
      Bevel1(new QFrame(Panel1)),
      ApplicationEvents1(new ApplicationEvents(this)),
      sink_(LogSink::Create(Memo1, [this](const QString& line) { AppendMessage(line); })),
      present_credit_([](const QString& text) { MakeCreditBox(text)->exec(); }),
      banner_module_(std::move(banner_module)) {
    setObjectName(QStringLiteral("frmmain"));
    setWindowTitle(QStringLiteral("frmmain"));
    setFont(UiFont());
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);

    NameControls();
    LayOut();
    SetUpFields();
    SetUpStatusBar();
    DescribeControls();
    Connect();
}

void Tfrmmain::NameControls() {
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Label1->setObjectName(QStringLiteral("Label1"));
    eddir->setObjectName(QStringLiteral("eddir"));
    edurl->setObjectName(QStringLiteral("edurl"));
    Label2->setObjectName(QStringLiteral("Label2"));
    Button1->setObjectName(QStringLiteral("Button1"));
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    BannerStrip->setObjectName(QStringLiteral("BannerStrip"));
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
}

void Tfrmmain::LayOut() {
    // Docked parts, top to bottom.
    auto* dock = new QVBoxLayout(this);
    dock->setContentsMargins(0, 0, 0, 0);
    dock->setSpacing(0);
    BannerStrip->setFixedHeight(kBrowserHeight);
    dock->addWidget(BannerStrip);
    auto* strip = new QVBoxLayout(BannerStrip);
    strip->setContentsMargins(0, 0, 0, 0);
    Panel1->setFixedHeight(kPanelHeight);
    dock->addWidget(Panel1);
    dock->addWidget(Memo1, 1);
    StatusBar1->setFixedHeight(kStatusBarHeight);
    dock->addWidget(StatusBar1);

    // The bevel runs along the panel's top edge at any width.
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setFixedHeight(2);
    auto* panel_top = new QVBoxLayout(Panel1);
    panel_top->setContentsMargins(0, 0, 0, 0);
    panel_top->setSpacing(0);
    panel_top->addWidget(Bevel1);
    panel_top->addStretch(1);

    // The fields themselves sit at fixed positions inside the panel.
    Label2->setGeometry(8, 16, 48, 13);
    edurl->setGeometry(64, 8, 273, 21);
    Label1->setGeometry(8, 40, 48, 13);
    eddir->setGeometry(64, 32, 273, 21);
    Button1->setGeometry(342, 32, 51, 22);

    resize(kClientWidth, kClientHeight);
    setMinimumSize(kClientWidth, kClientHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

void Tfrmmain::SetUpFields() {
    QPalette url_palette = edurl->palette();
    // Shaded a step lighter than an edit field (the style's Midlight): the address is given,
    // the save folder is the field the user fills in.
    url_palette.setColor(QPalette::Base, url_palette.color(QPalette::Midlight));
    edurl->setPalette(url_palette);
    edurl->setText(FormsAddress());

    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setTabChangesFocus(true);
    Memo1->setPlainText(WelcomeText());
}

void Tfrmmain::SetUpStatusBar() {
    StatusBar1->setSizeGripEnabled(false);
    QLabel* credit = StatusPanel(
        QStringLiteral("StatusPanel0"),
        {.name = QString::fromUtf8(build::kCredit), .description = QStringLiteral("制作者")},
        StatusBar1);
    credit->setMinimumWidth(credit->sizeHint().width() + 16);
    StatusBar1->addWidget(credit, 0);
    StatusBar1->addWidget(StatusPanel(QStringLiteral("StatusPanel1"),
                                      {.name = QStringLiteral("网络代理设置请查看setproxy.ini文件"),
                                       .description = QStringLiteral("网络代理设置所在的文件")},
                                      StatusBar1),
                          1);
}

void Tfrmmain::DescribeControls() {
    Label1->setBuddy(eddir);
    Label2->setBuddy(edurl);
    Describe(eddir,
             {.name = Label1->text(), .description = QStringLiteral("下载的表格保存到这个文件夹")});
    Describe(edurl,
             {.name = Label2->text(), .description = QStringLiteral("列出全部表格的网页地址")});
    Describe(Button1, {.name = Button1->text(),
                       .description = QStringLiteral("把表格网址列出的全部表格下载到保存目录")});
    Describe(Memo1, {.name = QStringLiteral("下载日志"),
                     .description = QStringLiteral("下载进度；每次按开始时清空")});
    Describe(BannerStrip, BannerText());

    setTabOrder(Memo1, eddir);
    setTabOrder(eddir, edurl);
    setTabOrder(edurl, Button1);
}

void Tfrmmain::Connect() {
    connect(Button1, &QPushButton::clicked, this, &Tfrmmain::Button1Click);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &Tfrmmain::CloseLog);
    ApplicationEvents1->SetOnMessage([this](QObject* target, QEvent* event) {
        return ApplicationEvents1Message(target, event);
    });
}

Tfrmmain::~Tfrmmain() {
    // The children go after this body, and events still flow while they do.
    ApplicationEvents1->SetOnMessage(nullptr);
    CloseLog();
}

void Tfrmmain::SetCreditPresenter(CreditPresenter presenter) {
    present_credit_ = std::move(presenter);
}

void Tfrmmain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shown_once_) {
        shown_once_ = true;
        FormShow();
    }
}

bool Tfrmmain::eventFilter(QObject* watched, QEvent* event) {
    // The window paints itself while it handles its first exposure; anything posted now
    // comes after that picture is on screen.
    auto* window = qobject_cast<QWindow*>(watched);
    if (window != nullptr && event->type() == QEvent::Expose && window->isExposed()) {
        window->removeEventFilter(this);
        QTimer::singleShot(0, this, &Tfrmmain::CreateBrowser);
    }
    return QWidget::eventFilter(watched, event);
}

void Tfrmmain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FormResize();
}

void Tfrmmain::closeEvent(QCloseEvent* event) {
    // Jobs go on after the window; from now on they must not wait for it.
    CloseLog();
    QWidget::closeEvent(event);
}

void Tfrmmain::FormShow() {
    setWindowTitle(QStringLiteral("Kestrova"));
    // In the system's own spelling: backslashes on Windows.
    eddir->setText(QDir::toNativeSeparators(DefaultSaveFolder(
        ExecutableDirectory(), QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
        QDate::currentDate())));
    if (QWindow* window = windowHandle()) window->installEventFilter(this);
}

void Tfrmmain::FormResize() {
    const int outer_width = frameGeometry().width();
    eddir->resize(outer_width - kFieldWidthMargin, eddir->height());
    edurl->resize(outer_width - kFieldWidthMargin, edurl->height());
    Button1->move(outer_width - kButtonLeftMargin, Button1->y());
}

void Tfrmmain::Button1Click() {
    Memo1->clear();

    proxy = LoadProxySettings();

    // The page's links are GBK bytes: the typed address goes out as the page would write it.
    auto job = std::make_unique<getdoc>(AddressToGbk(edurl->text().toStdString()),
                                        eddir->text().toStdString(), sink_, proxy, HttpTimeouts{},
                                        HttpConcurrency::Default());
    getdoc::Start(std::move(job));
}

void Tfrmmain::CreateBrowser() {
    if (banner_settled_) return;
    banner_settled_ = true;
    // The banner is an extra: without its module the strip stays empty, and the loader has
    // said why.
    banner_ = LoadBannerBrowser(banner_module_);
    if (banner_ == nullptr) return;
    browser_ = banner_->CreateView(BannerStrip, [this] { WebBrowser1DownloadComplete(); });
    if (browser_ == nullptr) {
        WarnBannerMissing(QStringLiteral("%1 made no browser").arg(banner_module_));
        return;
    }
    browser_->setObjectName(QStringLiteral("WebBrowser1"));
    Describe(browser_, BannerText());
    browser_->installEventFilter(new ClickFocusForChildren(browser_));
    BannerStrip->layout()->addWidget(browser_);
    emit BrowserCreated(browser_);
    browser_->show();
    LoadBanner();
}

void Tfrmmain::LoadBanner() { banner_->Navigate(browser_, HomePage()); }

void Tfrmmain::WebBrowser1DownloadComplete() { banner_->FlattenBrowserPage(browser_, 0); }

bool Tfrmmain::ApplicationEvents1Message(QObject* target, QEvent* event) {
    if (!IsRightPress(*event) || !target->isWidgetType()) return false;
    // The view draws the page in a child widget that Qt makes, and replaces when the page
    // moves to another site: the target is judged by where it sits, at each event.
    const auto* widget = static_cast<const QWidget*>(target);
    if (browser_ == nullptr || widget == browser_ || !browser_->isAncestorOf(widget)) return false;
    present_credit_(CreditText());
    return true;
}

void Tfrmmain::AppendMessage(const QString& line) {
    if (Memo1->updatesEnabled()) {
        // Each job waits for its line, so without this the log would be repainted between
        // every two lines, which costs far more than appending them.
        Memo1->setUpdatesEnabled(false);
        QTimer::singleShot(kLogRepaintMs, Memo1, [memo = Memo1] { memo->setUpdatesEnabled(true); });
    }

    QScrollBar* bar = Memo1->verticalScrollBar();
    const bool follow = bar->value() == bar->maximum();

    // The user may have typed into the log: the line goes on a line of its own after it,
    // reusing an empty last line rather than leaving a blank one.
    QTextCursor cursor(Memo1->document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    if (!cursor.block().text().isEmpty()) cursor.insertBlock();
    cursor.insertText(line);
    cursor.endEditBlock();

    if (follow) bar->setValue(bar->maximum());
}

void Tfrmmain::CloseLog() { sink_->Close(); }

}  // namespace kestrova
