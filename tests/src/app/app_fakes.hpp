#pragma once
// Fakes of the application's services and a fixture that builds an App headlessly over them.
#include "app/app.hpp"
#include "imgui_fixture.hpp"
#include "log_capture.hpp"
#include "temp_dir.hpp"
#include "util/log.hpp"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace app_test {

// What the fakes saw, in order ("proxy.set_running true", "backend dropped" ...).
using Journal = std::shared_ptr<std::vector<std::string>>;

class FakeBackend final : public backend::Backend {
public:
    explicit FakeBackend(Journal journal) : journal_(std::move(journal)) {}
    ~FakeBackend() override { journal_->push_back("backend dropped"); }
    void send_command(protocol::Command command) override {
        if (on_send) on_send(command);
        sent.push_back(std::move(command));
    }
    // The commands of one kind sent so far, in order.
    template <class T>
    std::vector<protocol::Command> sent_of() const {
        std::vector<protocol::Command> out;
        for (const protocol::Command& c : sent)
            if (c.is<T>()) out.push_back(c);
        return out;
    }
    std::vector<protocol::FcState> recv_states() override {
        std::vector<protocol::FcState> out(pending.begin(), pending.end());
        pending.clear();
        return out;
    }
    bool is_active() const override { return true; }
    void set_rc_override(std::optional<protocol::RcOverrideFrame> frame) override {
        journal_->push_back(frame ? "rc override set" : "rc override released");
    }
    std::optional<std::chrono::milliseconds> poll_interval() const override {
        if (wakes) return std::nullopt;
        return Backend::poll_interval();
    }

    // Stands for a link that wakes the window when a snapshot arrives (not polled).
    bool wakes = false;
    std::deque<protocol::FcState> pending;
    std::vector<protocol::Command> sent;
    // Sees each command as it is sent (the backend may be gone when the test looks).
    std::function<void(const protocol::Command&)> on_send;

private:
    Journal journal_;
};

class FakeUpdate final : public app::UpdateService {
public:
    explicit FakeUpdate(Journal j) : journal_(std::move(j)) {}
    void cleanup() override { journal_->push_back("update.cleanup"); }
    void check(std::shared_ptr<update::UpdateChannel> events) override {
        journal_->push_back("update.check");
        channel = std::move(events);
    }
    void download(update::Asset asset, std::shared_ptr<update::UpdateChannel> events) override {
        journal_->push_back("update.download " + asset.url);
        channel = std::move(events);
    }
    void install(std::filesystem::path package, update::UpdateManifest offer,
                 std::shared_ptr<update::UpdateChannel> events) override {
        journal_->push_back("update.install " + package.string() + " " + offer.version);
        channel = std::move(events);
    }
    Result<void> relaunch() override {
        journal_->push_back("update.relaunch");
        return relaunch_result;
    }
    std::shared_ptr<update::UpdateChannel> channel;
    Result<void> relaunch_result{};

private:
    Journal journal_;
};

class FakeCloud final : public app::CloudService {
public:
    explicit FakeCloud(Journal j) : journal_(std::move(j)) {}
    cloud::CloudSettings load_settings() override { return settings; }
    void save_settings(const cloud::CloudSettings& s) override {
        saved = s;
        journal_->push_back("cloud.save_settings");
    }
    Result<std::optional<std::string>> load_token(const std::string& email) override {
        journal_->push_back("cloud.load_token " + email);
        return token;
    }
    Result<void> save_token(const std::string& email, const std::string& t) override {
        journal_->push_back("cloud.save_token " + email + " " + t);
        if (save_token_error) return fail_text(*save_token_error);
        return {};
    }
    Result<void> clear_token(const std::string& email) override {
        journal_->push_back("cloud.clear_token " + email);
        return {};
    }
    void fetch_flights(const app::CloudClient& client,
                       std::shared_ptr<app::CloudChannel>) override {
        journal_->push_back("cloud.fetch_flights " + client.token);
    }
    void upload_session(const app::CloudClient& client, const std::filesystem::path& session_dir,
                        std::shared_ptr<app::CloudChannel>) override {
        journal_->push_back("cloud.upload_session " + client.token + " " + session_dir.string());
    }
    void sign_in(std::string api_url, std::string email, std::string,
                 cloud::SignInReply r) override {
        journal_->push_back("cloud.sign_in " + api_url + " " + email);
        reply = std::move(r);
    }

    cloud::CloudSettings settings;
    std::optional<cloud::CloudSettings> saved;
    Result<std::optional<std::string>> token = std::optional<std::string>{};
    std::optional<std::string> save_token_error;
    cloud::SignInReply reply; // of the last sign-in started; the test answers on it

private:
    Journal journal_;
};

class FakeProxy final : public app::ProxyService {
public:
    explicit FakeProxy(Journal j) : journal_(std::move(j)) {}
    void set_outputs(std::vector<proxy::ProxyOutputConfig> rows) override {
        outputs = std::move(rows);
        journal_->push_back("proxy.set_outputs");
    }
    void set_running(bool r) override {
        running = r;
        journal_->push_back(r ? "proxy.set_running true" : "proxy.set_running false");
    }
    void set_rc(std::optional<std::vector<std::uint16_t>> channels) override {
        journal_->push_back(channels ? "proxy.set_rc channels" : "proxy.set_rc none");
    }
    std::vector<proxy::Cat062Track> cat062_tracks() override {
        ++track_calls;
        return tracks;
    }
    proxy::ProxyStatus status() override { return proxy_status; }
    std::optional<proxy::AgedFix> nmea_fix() override {
        if (!fix) return std::nullopt;
        return proxy::AgedFix{*fix, {}};
    }
    std::vector<proxy::Beacon> phones() override { return beacons; }
    void normalize_outputs(std::vector<proxy::ProxyOutputConfig>&) override {
        journal_->push_back("proxy.normalize");
    }
    std::optional<std::string>
    detect_output_loop(const std::vector<proxy::ProxyOutputConfig>&) override {
        return loop;
    }
    void start_discovery() override { journal_->push_back("proxy.start_discovery"); }

    std::vector<proxy::ProxyOutputConfig> outputs;
    bool running = false;
    std::vector<proxy::Cat062Track> tracks;
    std::optional<proxy::NmeaFix> fix;
    proxy::ProxyStatus proxy_status;
    std::vector<proxy::Beacon> beacons;
    std::optional<std::string> loop;
    int track_calls = 0;

private:
    Journal journal_;
};

class FakeWeb final : public app::WebSharingService {
public:
    explicit FakeWeb(Journal j) : journal_(std::move(j)) {}
    Result<void> start_ws(const std::string& host, std::uint16_t port, std::uint16_t) override {
        journal_->push_back(fmt::format("web.start_ws {}:{}", host, port));
        if (!ws_bind_ok) return fail("Address already in use");
        ws = true;
        return {};
    }
    void stop_ws() override {
        journal_->push_back("web.stop_ws");
        ws = false;
        ws_failed.reset();
    }
    Result<void> start_http(const std::string& bind, const std::string& token, std::uint16_t,
                            overlay_api::OverlayStore) override {
        journal_->push_back(fmt::format("web.start_http {} {}", bind, token));
        if (!bind_ok) return fail("address in use");
        return {};
    }
    void stop_http() override {
        journal_->push_back("web.stop_http");
        http_failed.reset();
    }
    bool ws_running() const override { return ws; }
    std::optional<std::string> http_failure() const override { return http_failed; }
    std::optional<std::string> ws_failure() const override { return ws_failed; }
    void update_state(const protocol::FcState&) override { ++updates; }
    bool viewer_files() const override { return viewer; }

    bool bind_ok = true;
    bool ws_bind_ok = true;
    bool ws = false;
    bool viewer = false; // the browser viewer's files are there to serve
    // A started server's thread failed with this reason (set by the test).
    std::optional<std::string> http_failed;
    std::optional<std::string> ws_failed;
    int updates = 0;

private:
    Journal journal_;
};

class FakeKml final : public app::KmlService {
public:
    Result<std::vector<overlay_api::Item>> load(const std::filesystem::path& path,
                                                const std::string& colour) override {
        colours.push_back(colour);
        if (path.string().find("broken") != std::string::npos) return fail("not a KML file");
        overlay_api::Item::Marker m;
        m.id = "p1";
        m.lat = 50;
        m.lon = 30;
        m.color = colour;
        return std::vector<overlay_api::Item>{overlay_api::Item{m}};
    }
    std::string layer_id_for(const std::filesystem::path& path) override {
        return "kml-" + path.stem().string();
    }
    std::vector<std::string> colours;
};

// A video engine that only keeps the requests it is given; tests set its status.
class FakeVideo final : public app::VideoService {
public:
    explicit FakeVideo(Journal j) : journal_(std::move(j)) {}
    void set_wake(std::function<void()>) override {}
    video::Pumped pump(bool tab_shown) override {
        pumped_shown = tab_shown;
        return {};
    }
    protocol::ConsoleLines apply(const video::Request& request) override {
        requests.push_back(request);
        return {};
    }
    protocol::ConsoleLines stop_recording() override {
        journal_->push_back("video.stop_recording");
        return {{protocol::LogLevel::Info, "Recording stopped"}};
    }
    const video::Status& status() const override { return current; }
    const std::vector<std::uint8_t>& display_pixels() const override { return pixels; }

    std::vector<video::Request> requests;
    std::optional<bool> pumped_shown; // whether the last pump was told the Video tab is shown
    video::Status current;
    std::vector<std::uint8_t> pixels;

private:
    Journal journal_;
};

// A gamepad library that finds no pads.
class NoPads final : public input::PadLibrary {
public:
    std::optional<input::PadEvent> next_event() override { return std::nullopt; }
    std::vector<input::PadInfo> pads() override { return {}; }
    std::optional<input::PadInfo> pad(input::PadId) override { return std::nullopt; }
};

// A gamepad engine that sends nothing by itself; tests set `sending` and the output kind.
class FakeJoystick final : public app::JoystickService {
public:
    explicit FakeJoystick(Journal j) : journal_(std::move(j)) {}
    void configure(const input::JoystickSettings& s) override { current = s; }
    input::JoystickSettings settings() const override { return current; }
    std::vector<input::JoystickOutcome> poll(timebase::SteadyTime, std::uint8_t) override {
        return {};
    }
    bool connected() const override { return false; }
    bool sending() const override { return is_sending; }
    bool search_pending() const override { return false; }
    void reset_output() override {
        is_sending = false;
        journal_->push_back("joystick.reset_output");
    }
    input::JoystickState& state() override { return engine_state; }

    input::JoystickSettings current;
    input::JoystickState engine_state;
    bool is_sending = false;

private:
    Journal journal_;
};

// A job starter that holds the jobs of one name until the test runs them (standing in for their
// worker); jobs of other names run in place.
struct HeldJobs {
    std::string name;
    std::deque<jobs::Job> held{};

    jobs::Starter starter() {
        return [this](std::string_view job_name, jobs::Job job) -> Result<void> {
            if (job_name == name)
                held.push_back(std::move(job));
            else
                jobs::run(job_name, job);
            return {};
        };
    }
    // Runs the oldest held job on the calling thread.
    void run_next() {
        jobs::Job job = std::move(held.front());
        held.pop_front();
        job();
    }
};

// The records of the "skarnvelde::app" logger (the shared test capture), as (level, text).
struct AppRecords {
    std::vector<std::pair<spdlog::level::level_enum, std::string>> take() {
        std::vector<std::pair<spdlog::level::level_enum, std::string>> out;
        for (auto& r : test_support::LogCapture::instance().take_records("skarnvelde::app"))
            out.emplace_back(r.level, std::move(r.text));
        return out;
    }
};

// A headless App over fakes: an ImGui context, a manual clock, temporary user folders.
class AppFixture {
public:
    AppFixture();
    ~AppFixture();

    // Builds the App (with the stored preferences text, when given).
    app::App& create(std::optional<std::string> prefs_text = std::nullopt);
    // One frame of the loop's logic at the clock's instant.
    app::Frame tick();
    // A fake backend made the active one; snapshots are queued on it.
    FakeBackend& attach_backend();

    test_support::TempDir tmp;
    test_support::ScopedEnv data_home;
    test_support::ScopedEnv cache_home;
    test_support::ImGuiFixture ui;
    timebase::ManualClock clock;
    Journal journal = std::make_shared<std::vector<std::string>>();
    std::vector<transport::PortInfo> ports;
    // Fakes handed to the App (owned by it once created).
    FakeUpdate* update = nullptr;
    FakeCloud* cloud = nullptr;
    FakeProxy* proxy = nullptr;
    FakeWeb* web = nullptr;
    FakeKml* kml = nullptr;
    FakeVideo* video = nullptr;
    app::Services services;
    app::KvStore store;
    app::WakeFn wake; // handed to the App as the shell's wake-up (none by default)
    std::unique_ptr<app::App> app;
};

protocol::FcState connected_state(std::string protocol = "MAVLink");

inline AppRecords& app_records() {
    static AppRecords records;
    return records;
}

inline AppFixture::AppFixture()
    : data_home("XDG_DATA_HOME", (tmp.path() / "data").c_str()),
      cache_home("XDG_CACHE_HOME", (tmp.path() / "cache").c_str()),
      store(tmp.path() / "app.store") {
    app_records().take();
    auto u = std::make_unique<FakeUpdate>(journal);
    auto c = std::make_unique<FakeCloud>(journal);
    auto p = std::make_unique<FakeProxy>(journal);
    auto w = std::make_unique<FakeWeb>(journal);
    auto k = std::make_unique<FakeKml>();
    auto v = std::make_unique<FakeVideo>(journal);
    update = u.get();
    cloud = c.get();
    proxy = p.get();
    web = w.get();
    kml = k.get();
    video = v.get();
    services.clock = &clock;
    services.list_ports = [this] { return ports; };
    services.spawn = jobs::in_place();
    services.open_path = [this](const std::filesystem::path& path) -> Result<void> {
        journal->push_back("open_path " + path.string());
        return {};
    };
    // Definition jobs never run (no files, no network); tests that want them set their own.
    services.param_jobs.sources.server_base = "http://127.0.0.1:9";
    services.param_jobs.sources.cache_dir.reset();
    services.param_jobs.spawn = [](std::string_view, jobs::Job) -> Result<void> { return {}; };
    services.start_native = [this](protocol::Command::Connect connect,
                                   std::function<void()>) -> app::BackendPtr {
        journal->push_back(fmt::format("start_native {} {}", connect.port, connect.baud));
        return std::make_unique<FakeBackend>(journal);
    };
    // A machine without gamepads, choosers that never answer, a desktop that opens what it is
    // given and a fixer that starts: tests that look at one of these hand in their own.
    services.joystick = app::gamepad_service(
        [] { return Result<std::unique_ptr<input::PadLibrary>>(std::make_unique<NoPads>()); },
        clock);
    services.make_dialogs = [](std::function<void()>) {
        return std::make_unique<file_dialog::FakeDialogs>();
    };
    services.open_url = [this](const std::string& url) -> Result<void> {
        journal->push_back("open_url " + url);
        return {};
    };
    services.elrs_fix = [this](elrs::FixRun run) -> Result<void> {
        journal->push_back("elrs_fix " + run.port_name);
        return {};
    };
    services.update = std::move(u);
    services.cloud = std::move(c);
    services.proxy = std::move(p);
    services.web = std::move(w);
    services.kml = std::move(k);
    services.video = std::move(v);
}

inline AppFixture::~AppFixture() = default;

inline app::App& AppFixture::create(std::optional<std::string> prefs_text) {
    if (prefs_text) store.set(std::string(app::prefs_key), *prefs_text);
    ui.frame([] {}); // a current context with a built atlas
    app = app::App::create(app::CreationContext{&store, wake}, std::move(services));
    return *app;
}

inline app::Frame AppFixture::tick() {
    app::Frame frame;
    frame.now = clock.steady();
    app->update_logic(frame);
    return frame;
}

inline FakeBackend& AppFixture::attach_backend() {
    auto backend = std::make_unique<FakeBackend>(journal);
    FakeBackend& ref = *backend;
    app->backend = std::move(backend);
    return ref;
}

inline protocol::FcState connected_state(std::string protocol) {
    protocol::FcState s;
    s.connected = true;
    s.protocol = std::move(protocol);
    s.firmware = "ArduPilot";
    s.board = "Quadrotor";
    return s;
}

} // namespace app_test
