// app_close_probe URL FOLDER DELAY_MS
//
// The program's shutdown under load: opens the real window, presses the button three times
// (into FOLDER/1, FOLDER/2, FOLDER/3) against URL, lets the jobs run for DELAY_MS, keeps the
// UI thread busy for a moment so that lines pile up in the hand-off, closes the window, and
// ends the way the program does. Prints how many lines were waiting when it closed.
#include <curl/curl.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/application.h"
#include "app/frmmain.h"
#include "app/log_sink.h"
#include "app/run.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: app_close_probe URL FOLDER DELAY_MS\n", stderr);
        return 2;
    }
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
    kestrova::KestrovaApplication app(argc, argv);
    app.SetErrorPresenter([](const QString& text) {
        std::fprintf(stderr, "error box: %s\n", text.toUtf8().constData());
        std::_Exit(3);
    });
    kestrova::Tfrmmain window;
    window.show();

    const QString url = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    window.edurl->setText(url);
    for (int press = 1; press <= 3; ++press) {
        window.eddir->setText(folder + u'/' + QString::number(press));
        window.Button1->click();
    }

    QTimer::singleShot(std::stoi(argv[3]), &window, [&window] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::printf("in flight %llu\n",
                    static_cast<unsigned long long>(window.log_sink()->lines_in_flight()));
        window.close();
    });
    kestrova::RunAndExit(app, window);
}
