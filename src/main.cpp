// skarnvelde: the ground control station. Sets up the application log, raises the open-file
// limit, reads the window size, opens the window and hands it the creation step, which builds the
// application object and applies the other command-line options.
#include "app/app.hpp"
#include "app/applog.hpp"
#include "app/services/version.hpp"
#include "app/shell/window.hpp"
#include "app/startup.hpp"
#include "update/updater.hpp"
#include "util/open_files.hpp"

#include <cstdio>
#include <fmt/format.h>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    applog::init();
    // The web servers' connections, the links, the recording and the preferences share one
    // open-file limit: take all the system allows (desktops often start programs at 1,024).
    files::raise_open_file_limit();
    const std::vector<std::string> args(argv, argv + argc);

    app::WindowOptions options;
    options.title = fmt::format("SkarnVelde (v{})", version::number);
    options.size = app::parse_win(args);

    const auto run = app::run_window(options, [&args](app::CreationContext ctx) {
        auto services = app::Services::standard();
        app::add_window_services(services);
        auto application = app::App::create(std::move(ctx), std::move(services));
        app::apply_options(*application, args);
        return application;
    });
    if (!run) {
        fmt::print(stderr, "Error: {}\n", run.error());
        return 1;
    }
    // An installed update starts here, once the application has saved and stopped everything.
    if (auto program = update::take_pending_relaunch()) {
        const std::string failure = update::exec_program(*program);
        fmt::print(stderr, "Error: {}\n", failure);
        return 1;
    }
    return 0;
}
