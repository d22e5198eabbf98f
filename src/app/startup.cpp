#include "app/startup.hpp"

#include "app/app.hpp"
#include "demo/backend_mock.hpp"
#include "util/text_format.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace app {
namespace {

std::optional<float> parse_f32(std::string_view s) {
    float v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

} // namespace

std::optional<std::string> option_value(Args args, std::string_view option) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] != option) continue;
        if (i + 1 < args.size()) return args[i + 1];
        return std::nullopt;
    }
    return std::nullopt;
}

bool has_flag(Args args, std::string_view option) {
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i] == option) return true;
    return false;
}

WinOption parse_win(Args args) {
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] != "--win") continue;
        const std::string_view value = args[i + 1];
        const auto x = value.find('x');
        if (x == std::string_view::npos) break;
        const auto w = parse_f32(value.substr(0, x));
        const auto h = parse_f32(value.substr(x + 1));
        // Only finite, positive sizes make a window.
        if (!w || !h || !std::isfinite(*w) || !std::isfinite(*h) || *w <= 0 || *h <= 0) break;
        return {{*w, *h}, true};
    }
    return {default_window_size, false};
}

std::optional<std::uint8_t> parse_zoom(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v > 255) return std::nullopt;
    return static_cast<std::uint8_t>(v);
}

Tab tab_from_option(std::string_view text) {
    for (const TabRow& row : tab_table)
        if (!row.word.empty() && row.word == text) return row.tab;
    return Tab::Status;
}

theme::Theme theme_from_option(std::string_view text) {
    if (text == "light") return theme::Theme::Light;
    if (text == "red") return theme::Theme::Red;
    return theme::Theme::Dark;
}

void apply_options(App& app, Args args) {
    if (auto port = option_value(args, "--port")) app.connect_port(*port);

    if (has_flag(args, "--share")) {
        for (auto& row : app.sharing.outputs) {
            if (row.kind == proxy::ProxyKind::SkarnVeldeWeb) {
                row.enabled = true;
                break;
            }
        }
        if (app.services.proxy) {
            app.services.proxy->set_outputs(app.sharing.outputs);
            app.services.proxy->set_running(true);
        }
        app.sharing.proxy_running = true;
        app.reconcile_web_sharing();
    }

    if (has_flag(args, "--demo")) {
        // Unlike the connection bar's demo start, the command line starts it without a line.
        app.backend = std::make_unique<backend::MockBackend>(*app.services.clock);
        app.link.link_mode = ConnMode::Demo;
        for (std::string_view name : demo_favourites)
            app.parameters.ui.favourites.emplace(name);
    }

    if (auto path = option_value(args, "--params")) {
        // As if the operator had opened the file in the Parameters tab.
        views::parameters::Outcomes outcomes;
        outcomes.emplace_back(views::parameters::OpenSession{std::filesystem::path(*path)});
        Frame frame{.now = app.services.clock->steady(), .repaint_after = std::nullopt};
        app.process_param_outcomes(std::move(outcomes), frame);
    }

    if (auto path = option_value(args, "--tlog")) {
        app.link.tlog_path = std::filesystem::path(*path);
        app.connect_tlog();
    }

    if (auto value = option_value(args, "--p2p-share")) {
        const std::string code = pair_code_from_field(*value);
        const bool bidir = has_flag(args, "--p2p-bidir");
        proxy::ProxyOutputConfig* share = nullptr;
        for (auto& row : app.sharing.outputs) {
            if (row.kind == proxy::ProxyKind::P2pRemote) {
                share = &row;
                break;
            }
        }
        if (share == nullptr) {
            proxy::ProxyOutputConfig row;
            row.kind = proxy::ProxyKind::P2pRemote;
            row.port = 0;
            row.baud = proxy::default_row_baud;
            row.rate_hz = proxy::default_row_rate_hz;
            app.sharing.outputs.push_back(std::move(row));
            share = &app.sharing.outputs.back();
        }
        share->pair_code = code;
        share->enabled = true;
        share->bidirectional = bidir;
        if (app.services.proxy) {
            app.services.proxy->set_outputs(app.sharing.outputs);
            app.services.proxy->set_running(true);
        }
        app.sharing.proxy_running = true;
        // The log is copied into session folders that can be uploaded: mask the code.
        app.log(LogLevel::Info, fmt::format("P2P share started, pair code {}{}",
                                            mask_pair_code(code), bidir ? " (bi-dir GCS)" : ""));
    }

    if (auto code = option_value(args, "--remote")) {
        app.link.remote_pair_code = pair_code_from_field(*code);
        app.link.conn_mode = ConnMode::Remote;
        app.connect_remote();
    }

    if (auto value = option_value(args, "--theme")) {
        app.shell.theme = theme_from_option(*value);
        app.apply_look();
    }

    if (auto value = option_value(args, "--tab")) app.shell.active_tab = tab_from_option(*value);

    if (has_flag(args, "--ekf-takeoff")) app.map.ui.show_ekf_takeoff = true;

    if (auto value = option_value(args, "--zoom")) {
        if (auto z = parse_zoom(*value))
            app.map.widget->zoom = std::min<std::uint8_t>(*z, max_map_zoom);
    }

    if (auto value = option_value(args, "--layer")) {
        if (auto kind = map::kind_from_word(*value)) app.map.widget->kind = *kind;
    }
}

} // namespace app
